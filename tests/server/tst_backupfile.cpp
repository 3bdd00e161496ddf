// The backup file format: sets written with INIT / NOINIT read back with their descriptions
// and images; damaged, foreign and missing files are refused with the server's errors; a failed
// backup never spoils the file that was there; damaged databases are never backed up and
// damaged images never extracted.
#include "server/backupfile.h"
#include "tests/server/backupforge.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>
#include <cstring>
#include <sys/stat.h>

using namespace dbs::backupfile;

namespace {

// Returns an empty array when the file cannot be opened, so a missing file reads like an empty
// one.
QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A failing QVERIFY or QCOMPARE here only returns from this helper; the failure is recorded but
// the caller goes on.
void put(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

// A fixed description for a set: the database name goes into the family id and file names, and the
// start date includes milliseconds so the round trip must keep them. It has one data file with a
// Windows-style path and one log file with a POSIX path.
SetInfo setOf(const QString& database) {
    SetInfo info;
    info.databaseName = database;
    info.familyId = "{" + database + "-family}";
    info.startDate = QDateTime(QDate(2004, 3, 1), QTime(10, 20, 30, 400), Qt::UTC);
    info.files = {{database + "_Dat", "C:\\Date\\" + database + ".mdf", false, 1234},
                  {database + "_Log", "/var/log/" + database + "_log.ldf", true, 56}};
    return info;
}

// Returns 0 on success and the error number of a dbs::SqlError. Any other exception is not caught
// here.
int errorOf(const std::function<void()>& action) {
    try {
        action();
        return 0;
    } catch (const dbs::SqlError& e) {
        return e.number();
    }
}

// Kinds of harm refusedFiles applies to a two-set file. The value travels as an int in the data
// column and is cast back for the switch.
enum Damage {
    Missing,
    Directory,
    Empty,
    Foreign,
    NewerVersion,
    CutInHeader,
    CutInImage,
    ChangedMetadata,
    ChangedImage,
    ChangedTable
};

} // namespace

class TstBackupFile : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void setsRoundTrip();
    void refusedFiles_data();
    void refusedFiles();
    void failedBackupKeepsPreviousFile_data();
    void failedBackupKeepsPreviousFile();
    void interruptedAppendIsIgnored();
    void messages();
    void devicesMustBeRegularFiles_data();
    void devicesMustBeRegularFiles();
    void damagedDatabaseIsNotBackedUp_data();
    void damagedDatabaseIsNotBackedUp();

private:
    // The files live in a QTemporaryDir, which by default removes its folder when the test object
    // is destroyed.
    QString path(const QString& name) const { return dir_.filePath(name); }
    QString twoSetFile(const QString& name); // sets "Alfa" (big image) and "Beta"
    QTemporaryDir dir_;
    // Bytes of the three source databases, read once and compared with what extract writes back.
    QByteArray big_, small_, tiny_;
};

void TstBackupFile::initTestCase() {
    // Spans several copy chunks, with overflow pages; and a one-row database.
    QVERIFY(makeDatabase(path("big.img"), 2200, 5000));
    QVERIFY(makeDatabase(path("small.img"), 1, 10));
    QVERIFY(makeDatabase(path("tiny.img"), 3, 100));
    big_ = contents(path("big.img"));
    small_ = contents(path("small.img"));
    tiny_ = contents(path("tiny.img"));
    // 2200 rows of 5000 random bytes is about 11 million bytes of blobs, so the file passes 9 MiB.
    QVERIFY(big_.size() > 9 * 1024 * 1024);
}

// Alfa is written with INIT and Beta appended with NOINIT, so Beta starts right after Alfa's big
// image. refusedFiles and interruptedAppendIsIgnored rely on that to find it.
QString TstBackupFile::twoSetFile(const QString& name) {
    const QString device = path(name);
    SetInfo a = setOf("Alfa"), b = setOf("Beta");
    write(device, true, a, path("big.img"));
    write(device, false, b, path("small.img"));
    return device;
}

void TstBackupFile::setsRoundTrip() {
    const QString device = path("round.bak");
    SetInfo a = setOf("Alfa"), b = setOf("Beta"), c = setOf("Gama");
    write(device, true, a, path("big.img"));
    write(device, false, b, path("small.img"));
    write(device, false, c, path("tiny.img"));
    // Positions count from 1 in writing order, and write stores each set's position in the SetInfo
    // passed to it.
    QCOMPARE(a.position, 1);
    QCOMPARE(b.position, 2);
    QCOMPARE(c.position, 3);

    const QList<SetInfo> sets = read(device);
    QCOMPARE(sets.size(), 3);
    const SetInfo& beta = sets.at(1);
    const SetInfo expected = setOf("Beta");
    QCOMPARE(beta.position, 2);
    QCOMPARE(beta.databaseName, expected.databaseName);
    QCOMPARE(beta.familyId, expected.familyId);
    QCOMPARE(beta.startDate, expected.startDate);
    // The image size read back equals the source file's size in bytes.
    QCOMPARE(beta.imageSize, small_.size());
    QCOMPARE(beta.files.size(), 2);
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(beta.files[i].logicalName, expected.files[i].logicalName);
        QCOMPARE(beta.files[i].physicalPath, expected.files[i].physicalPath);
        QCOMPARE(beta.files[i].isLog, expected.files[i].isLog);
        QCOMPARE(beta.files[i].size, expected.files[i].size);
    }

    const QList<QByteArray> images{big_, small_, tiny_};
    for (int position = 1; position <= 3; ++position) {
        const QString target = path(QStringLiteral("out%1.mdf").arg(position));
        extract(device, position, target);
        QCOMPARE(contents(target), images[position - 1]);
    }
    // Position 4 lies past the last of the three sets.
    QCOMPARE(errorOf([&] { extract(device, 4, path("out4.mdf")); }), 4038);

    // INIT starts the file over with the one new set.
    SetInfo again = setOf("Delta");
    write(device, true, again, path("small.img"));
    QCOMPARE(again.position, 1);
    QCOMPARE(read(device).size(), 1);
    QCOMPARE(read(device).first().databaseName, QString("Delta"));
}

void TstBackupFile::refusedFiles_data() {
    QTest::addColumn<int>("damage");
    QTest::addColumn<int>("readError");   // also the error of extracting any set
    QTest::addColumn<int>("appendError"); // NOINIT onto the file
    QTest::newRow("missing") << int(Missing) << 3201 << 0;
    QTest::newRow("directory") << int(Directory) << 3201 << 3201;
    QTest::newRow("empty") << int(Empty) << 3241 << 3241;
    QTest::newRow("foreign") << int(Foreign) << 3241 << 3241;
    QTest::newRow("newer format") << int(NewerVersion) << 3241 << 3241;
    QTest::newRow("cut in a set header") << int(CutInHeader) << 3241 << 3241;
    QTest::newRow("cut in the last image") << int(CutInImage) << 3241 << 3241;
    QTest::newRow("metadata changed") << int(ChangedMetadata) << 3241 << 3241;
    // Only extracting reads images: reading the list and appending still work.
    QTest::newRow("image changed") << int(ChangedImage) << 0 << 0;
    QTest::newRow("page checksums changed") << int(ChangedTable) << 0 << 0;
}

// Each row builds its own file named after its data tag, so no row sees another row's damage.
void TstBackupFile::refusedFiles() {
    QFETCH(int, damage);
    QFETCH(int, readError);
    QFETCH(int, appendError);
    const QString device = twoSetFile(QString::fromLatin1(QTest::currentDataTag()));
    QByteArray bytes = contents(device);
    switch (Damage(damage)) {
    case Missing:
        QVERIFY(QFile::remove(device));
        break;
    case Directory:
        QVERIFY(QFile::remove(device) && QDir().mkpath(device));
        break;
    case Empty:
        bytes.clear();
        break;
    case Foreign:
        bytes = "CREATE TABLE t (x int)\r\nGO\r\n";
        break;
    case NewerVersion:
        // Writes 3 into the 32-bit field at offset 8 of the 16-byte file header; the row treats
        // that value as a newer format.
        qToLittleEndian<quint32>(3, bytes.data() + 8);
        break;
    case CutInHeader:
        // 16 header bytes plus 20 stops inside the first set's header, whose fields run to 40
        // bytes as forgeFirstImage reads them.
        bytes.truncate(16 + 20);
        break;
    case CutInImage:
        // Removing the last 100 bytes cuts into Beta's image, the last one in the file.
        bytes.chop(100);
        break;
    case ChangedMetadata:
        // Flips one bit of the sixth byte of the first set's metadata, which starts 40 bytes into
        // the set, so the metadata no longer matches its checksum.
        bytes[16 + 40 + 5] = bytes[16 + 40 + 5] ^ 0x20;
        break;
    case ChangedImage:
        // The last byte belongs to Beta's image. Only extract reads images, so only extract
        // notices the change.
        bytes[bytes.size() - 1] = ~bytes[bytes.size() - 1];
        break;
    case ChangedTable: {
        // The first checksum of the second set's page list.
        const char* first = bytes.constData() + 16;
        // The second set starts after the 16-byte file header, the first set's offset to its image
        // (stored at set + 12) and Alfa's image. Its page table then starts 40 bytes plus the
        // metadata length (at set + 8) into the set.
        const qint64 second = 16 + qFromLittleEndian<quint32>(first + 12) + big_.size();
        bytes[second + 40 + qFromLittleEndian<quint32>(bytes.constData() + second + 8)] ^= 1;
        break;
    }
    }
    // The Missing and Directory rows leave nothing to write: the file is gone or is now a folder.
    if (damage != Missing && damage != Directory)
        put(device, bytes);

    QCOMPARE(errorOf([&] { read(device); }), readError);
    const QString target = path("target.mdf");
    // Damage inside an image is found only while extracting and has its own error number.
    const int extractError = damage == ChangedImage || damage == ChangedTable ? 3013 : readError;
    QCOMPARE(errorOf([&] { extract(device, 2, target); }), extractError);
    // A failed extract leaves no target file behind.
    QVERIFY(!QFile::exists(target));

    SetInfo info = setOf("Gama");
    QCOMPARE(errorOf([&] { write(device, false, info, path("small.img")); }), appendError);
    // A refused append leaves the bytes as they were. For Directory there are no file contents to
    // compare, and for Missing the append succeeds by creating the file.
    if (appendError != 0 && damage != Directory)
        QCOMPARE(contents(device), bytes);
}

void TstBackupFile::failedBackupKeepsPreviousFile_data() {
    QTest::addColumn<bool>("init");
    QTest::newRow("WITH INIT") << true;
    QTest::newRow("NOINIT") << false;
}

void TstBackupFile::failedBackupKeepsPreviousFile() {
    QFETCH(bool, init);
    // A separate folder per row, so the listing at the end shows only this row's files.
    const QString folder = path(QStringLiteral("keep-%1").arg(init));
    QVERIFY(QDir().mkpath(folder));
    const QString device = folder + "/firma.bak";
    SetInfo first = setOf("Alfa");
    write(device, true, first, path("small.img"));
    const QByteArray before = contents(device);

    SetInfo second = setOf("Beta");
    // The source image does not exist; with either INIT or NOINIT the existing file must stay byte
    // for byte the same.
    QCOMPARE(errorOf([&] { write(device, init, second, path("no-such.img")); }), 3203);
    QCOMPARE(contents(device), before);
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{"firma.bak"});
    QCOMPARE(read(device).size(), 1);
}

void TstBackupFile::interruptedAppendIsIgnored() {
    // A crash during a NOINIT append leaves a set still marked as being written.
    const QString device = twoSetFile("interrupted.bak");
    QByteArray bytes = contents(device);
    // Same offset arithmetic as in refusedFiles. The second set begins with "DSET", and the 32-bit
    // field after it is zeroed to mark the set as still being written.
    const qint64 secondSet =
        16 + qFromLittleEndian<quint32>(bytes.constData() + 16 + 12) + qint64(big_.size());
    QCOMPARE(bytes.mid(secondSet, 4), QByteArray("DSET"));
    qToLittleEndian<quint32>(0, bytes.data() + secondSet + 4);
    put(device, bytes);

    QCOMPARE(read(device).size(), 1);
    SetInfo next = setOf("Gama");
    write(device, false, next, path("small.img"));
    // The next append gets position 2 because the unfinished set is not counted.
    QCOMPARE(next.position, 2);
    const QList<SetInfo> sets = read(device);
    QCOMPARE(sets.size(), 2);
    QCOMPARE(sets.at(1).databaseName, QString("Gama"));
    extract(device, 2, path("gama.mdf"));
    QCOMPARE(contents(path("gama.mdf")), small_);
}

void TstBackupFile::messages() {
    // Returns an empty string when read succeeds.
    const auto messageOf = [](const QString& device) {
        try {
            read(device);
        } catch (const dbs::SqlError& e) {
            return e.message();
        }
        return QString();
    };
    // The parent folder does not exist, so opening fails with the operating system's error text.
    const QString missing = path("nowhere/firma.bak");
    QCOMPARE(messageOf(missing), "Cannot open backup device '" + missing +
                                     "'. Operating system error 2(No such file or directory).");
    // A SQLite database file is not a backup file.
    const QString foreign = path("small.img");
    QCOMPARE(messageOf(foreign), "The media family on device '" + foreign +
                                     "' is incorrectly formed. SQL Server cannot process this "
                                     "media family.");
}

void TstBackupFile::devicesMustBeRegularFiles_data() {
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("fifo");
    QTest::newRow("fifo") << path("pipe.bak") << true;
    QTest::newRow("device") << QString("/dev/zero") << false;
    QTest::newRow("folder") << dir_.path() << false;
}

void TstBackupFile::devicesMustBeRegularFiles() {
    QFETCH(QString, device);
    QFETCH(bool, fifo);
    // mkfifo creates a named pipe that has no writer.
    if (fifo)
        QCOMPARE(::mkfifo(QFile::encodeName(device).constData(), 0600), 0);
    // Each fails at once: a FIFO without a writer would otherwise wait for ever.
    QCOMPARE(errorOf([&] { read(device); }), 3201);
    QCOMPARE(errorOf([&] { extract(device, 1, path("from-pipe.mdf")); }), 3201);
    SetInfo info = setOf("Alfa");
    QCOMPARE(errorOf([&] { write(device, false, info, path("small.img")); }), 3201);
    QCOMPARE(errorOf([&] { write(device, true, info, path("small.img")); }), 3201);
    // No extract target was created.
    QVERIFY(!QFile::exists(path("from-pipe.mdf")));
}

void TstBackupFile::damagedDatabaseIsNotBackedUp_data() {
    // What happens to one page of the big database: bytes written at an offset of page `page`
    // (from 1; page 2 is the table's root, page 3 the index's), or the page zeroed.
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("offset");
    QTest::addColumn<QByteArray>("bytes"); // empty: zero the page whole
    QTest::newRow("schema page overwritten") << 1 << 100 << QByteArray(600, '\x5a');
    QTest::newRow("table root zeroed") << 2 << 0 << QByteArray();
    QTest::newRow("index root zeroed") << 3 << 0 << QByteArray();
    QTest::newRow("page of noise") << 300 << 0 << QByteArray(4096, '\x93');
    // Writes the two bytes 0x7f 0xff at offset 3 of page 2.
    QTest::newRow("cell count raised") << 2 << 3 << QByteArray("\x7f\xff", 2);
    // Page -1 stands for the last page; hurt maps any page that is not positive to `pages`.
    QTest::newRow("last page of noise") << -1 << 0 << QByteArray(4096, '\x93');
}

void TstBackupFile::damagedDatabaseIsNotBackedUp() {
    QFETCH(int, page);
    QFETCH(int, offset);
    QFETCH(QByteArray, bytes);
    // Pages count from 1. For example, page 3 with a page size of 4096 starts at byte 8192 of the
    // image.
    const auto hurt = [&](char* image, qint64 pageSize, qint64 pages) {
        char* at = image + ((page > 0 ? page : pages) - 1) * pageSize;
        if (bytes.isEmpty())
            std::memset(at, 0, size_t(pageSize));
        else
            std::memcpy(at + offset, bytes.constData(), size_t(bytes.size()));
    };
    // A damaged live file: BACKUP refuses it and the file already there stays as it was.
    QByteArray image = big_;
    // The live file is treated as 4096-byte pages, matching the 4096-byte noise rows.
    hurt(image.data(), 4096, image.size() / 4096);
    put(path("damaged.img"), image);
    const QString device = path("kept.bak");
    SetInfo good = setOf("Alfa");
    write(device, true, good, path("small.img"));
    const QByteArray before = contents(device);
    // Both INIT and NOINIT must be refused and leave kept.bak unchanged.
    for (bool init : {true, false}) {
        SetInfo info = setOf("Alfa");
        QCOMPARE(errorOf([&] { write(device, init, info, path("damaged.img")); }), 3043);
        QCOMPARE(contents(device), before);
    }
    // No other file whose name starts with kept.bak is left beside it.
    QCOMPARE(QDir(dir_.path()).entryList({"kept.bak*"}), QStringList{"kept.bak"});

    // A backup made of such a file, checksums and all: extracting it fails before a byte of the
    // target is kept.
    const QString forged = path("forged.bak");
    SetInfo info = setOf("Alfa");
    write(forged, true, info, path("big.img"));
    QByteArray bytes2 = contents(forged);
    // The same hurt is applied to the stored image and all checksums are rewritten to match, so
    // only a check of the pages' contents can catch it.
    forgeFirstImage(bytes2, hurt);
    put(forged, bytes2);
    // The set list still reads, since every checksum agrees.
    QCOMPARE(read(forged).size(), 1);
    QCOMPARE(errorOf([&] { extract(forged, 1, path("forged.mdf")); }), 3013);
    QVERIFY(!QFile::exists(path("forged.mdf")));
}

QTEST_GUILESS_MAIN(TstBackupFile)
#include "tst_backupfile.moc"
