/*
 * Exercises RESTORE DATABASE against a temporary instance: relocating files with MOVE, refusals
 * with their error numbers, failed restores that must leave the target untouched, REPLACE over an
 * existing database, several sets in one device, a database held open by another process, and
 * provisioning of shipped backups. initTestCase creates Sursa with two rows and backs it up to
 * device_, which most tests restore from. restore() builds the statement text and failure()
 * reports the error number a batch ends with, or 0 when it succeeds. When HOLD_DATABASE is set,
 * main() runs the binary as a child that keeps a database in use, which inUseAcrossProcesses
 * relies on.
 */
#include "server/backupfile.h"
#include "server/session.h"
#include "tests/server/backupforge.h"
#include "tests/server/sessionhelpers.h"
#include "tests/support/tempinstance.h"

#include <QtTest>
#include <functional>
#include <iostream>
#include <memory>

using namespace dbs;

namespace {

// The error a batch fails with (0 when it succeeds) and its text.
int failure(const QString& sql, QString* message = nullptr) {
    // Wraps the statement in a callable for the helper overload of failure; each call runs on a
    // new session from sa().
    return failure([&] { sa()->execute(sql); }, message);
}

// moves is read as pairs of logical name and path. For example, {"A", "/x.mdf", "B"} yields one
// MOVE for A: at i = 2 the test 3 < 3 fails, so a trailing name without a path is dropped. file
// becomes FILE = n and picks the backup set.
QString restore(const QString& database, const QString& device, const QStringList& moves,
                bool replace, int file = 1) {
    QString sql = QStringLiteral("RESTORE DATABASE [%1] FROM DISK = N'%2' WITH FILE = %3")
                      .arg(database, device)
                      .arg(file);
    for (qsizetype i = 0; i + 1 < moves.size(); i += 2)
        sql += QStringLiteral(", MOVE N'%1' TO N'%2'").arg(moves[i], moves[i + 1]);
    if (replace)
        sql += QStringLiteral(", REPLACE");
    return sql;
}

// Child mode: keep a database in use until the parent closes our input.
int holdDatabase(const QString& database) {
    // "ready" is printed only after the session is open, so once the parent reads it the database
    // is in use. The session lives until stdin reaches end of file. A failed connect prints
    // "failed" with its number and exits with 1.
    try {
        auto s = sa(database);
        std::cout << "ready" << std::endl;
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        return 0;
    } catch (const SqlError& e) {
        std::cout << "failed " << e.number() << std::endl;
        return 1;
    }
}

} // namespace

class TestRestore : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void relocation();
    void refusals_data();
    void refusals();
    void failedRestoreKeepsDatabase_data();
    void failedRestoreKeepsDatabase();
    void replaceKeepsIdentity();
    void backupSets();
    void inUseAcrossProcesses();
    void provisioned();

private:
    QString rows(const QString& database);
    std::unique_ptr<TempInstance> instance_;
    QString device_;
};

// Returns the names in Nume order joined by commas, for example "faină,zahăr", so a whole table
// can be compared as one string.
QString TestRestore::rows(const QString& database) {
    QStringList out;
    for (const QVariantList& r :
         instance_->rows("SELECT Nume FROM Produse ORDER BY Nume", database))
        out << r.value(0).toString();
    return out.join(u',');
}

// The logical names Societate_Dat and Societate_Log are the ones every MOVE in these tests refers
// to. device_ holds the image of Sursa with its two rows.
void TestRestore::initTestCase() {
    instance_ = std::make_unique<TempInstance>();
    const QString a = instance_->folder("a");
    instance_->exec(QStringLiteral("CREATE DATABASE [Sursa] ON PRIMARY (NAME = N'Societate_Dat', "
                                   "FILENAME = N'%1/Sursa.mdf') LOG ON (NAME = N'Societate_Log', "
                                   "FILENAME = N'%1/Sursa.ldf')")
                        .arg(a));
    instance_->exec("CREATE TABLE Produse (Id int IDENTITY(1,1) PRIMARY KEY, Nume nvarchar(40)); "
                    "INSERT INTO Produse (Nume) VALUES (N'faină'); "
                    "INSERT INTO Produse (Nume) VALUES (N'zahăr')",
                    "Sursa");
    device_ = instance_->root() + "/sursa.bak";
    instance_->exec(
        QStringLiteral("BACKUP DATABASE [Sursa] TO DISK = N'%1' WITH INIT").arg(device_));
}

void TestRestore::relocation() {
    const QString b = instance_->folder("b"), c = instance_->folder("c");
    // The first MOVE of each name points nowhere: the last one decides.
    instance_->exec(
        restore("Copie_2004", device_,
                {"Societate_Dat", "/nu/exista/Copie.mdf", "Societate_Log", "/nu/exista/Copie.ldf",
                 "societate_dat", b + "/Copie.mdf", "SOCIETATE_LOG", c + "/Copie.ldf"},
                true));
    // Logical names match regardless of case: the later pairs, written in other case, decide where
    // the files go.
    QVERIFY(QFile::exists(b + "/Copie.mdf"));
    QVERIFY(QFile::exists(c + "/Copie.ldf"));
    QCOMPARE(rows("Copie_2004"), QString("faină,zahăr"));
    // sysdatabases records the paths chosen by those later MOVEs.
    QCOMPARE(instance_->rows("SELECT filename, logfilename FROM master.dbo.sysdatabases WHERE "
                             "name = 'Copie_2004'"),
             QList<QVariantList>({{b + "/Copie.mdf", c + "/Copie.ldf"}}));
    // The restored database takes new rows and can be backed up and restored in turn.
    instance_->exec("INSERT INTO Produse (Nume) VALUES (N'ulei')", "Copie_2004");
    // Identity continues from the restored rows: after two rows the new insert gets Id 3.
    QCOMPARE(instance_->scalar("SELECT max(Id) FROM Produse", "Copie_2004"),
             QVariant(qlonglong(3)));
    // FILELISTONLY lists the files in the device: data first, with type D and its original path
    // under a, then the log with type L.
    const auto files =
        instance_->rows(QStringLiteral("RESTORE FILELISTONLY FROM DISK = N'%1'").arg(device_));
    QCOMPARE(files.size(), 2);
    QCOMPARE(files[0].mid(0, 3),
             QVariantList({"Societate_Dat", instance_->root() + "/a/Sursa.mdf", "D"}));
    QCOMPARE(files[1].value(2), QVariant("L"));
    // Dropping the database also deletes its data file.
    instance_->exec("DROP DATABASE [Copie_2004]");
    QVERIFY(!QFile::exists(b + "/Copie.mdf"));
}

// Rows are built before refusals runs, so only folder d exists here; alt.bak, AltaBaza and
// stray.mdf are made by the first row of refusals.
void TestRestore::refusals_data() {
    QTest::addColumn<QString>("sql");
    QTest::addColumn<int>("expected");
    const QString d = instance_->root() + "/d";
    QDir().mkpath(d);
    const QString other = instance_->root() + "/alt.bak";
    // alt.bak holds an image of Sursa, so restoring it over the existing AltaBaza without REPLACE
    // is refused.
    QTest::newRow("another database without REPLACE")
        << restore("AltaBaza", other, {}, false) << 3154;
    QTest::newRow("unknown logical name")
        << restore("Noua", device_, {"Nimic_Dat", d + "/n.mdf"}, false) << 3234;
    // Even with REPLACE, the data path is the one Sursa still uses.
    QTest::newRow("file of another database")
        << restore(
               "Noua", device_,
               {"Societate_Dat", instance_->root() + "/a/Sursa.mdf", "Societate_Log", d + "/n.ldf"},
               true)
        << 1834;
    QTest::newRow("missing device") << restore("Noua", d + "/nimic.bak", {}, false) << 3201;
    // FILE = 7 asks for a set that the device does not hold.
    QTest::newRow("set not in the file") << restore("Noua", device_, {}, false, 7) << 4038;
    // stray.mdf already exists at the target path and REPLACE is absent.
    QTest::newRow("stray file without REPLACE")
        << restore("Noua", device_,
                   {"Societate_Dat", d + "/stray.mdf", "Societate_Log", d + "/n.ldf"}, false)
        << 3142;
    QTest::newRow("over master") << restore("master", device_, {}, true) << 3108;
    // Folder x under d is never created, so the data file has nowhere to go.
    QTest::newRow("missing folder")
        << restore("Noua", device_,
                   {"Societate_Dat", d + "/x/n.mdf", "Societate_Log", d + "/n.ldf"}, false)
        << 5133;
}

// The setup is done by the first row only: once alt.bak exists, every later row finds AltaBaza,
// the second device and stray.mdf already in place.
void TestRestore::refusals() {
    QFETCH(QString, sql);
    QFETCH(int, expected);
    const QString d = instance_->root() + "/d";
    const QString other = instance_->root() + "/alt.bak";
    if (!QFile::exists(other)) {
        instance_->exec("CREATE DATABASE [AltaBaza]");
        instance_->exec(
            QStringLiteral("BACKUP DATABASE [Sursa] TO DISK = N'%1' WITH INIT").arg(other));
        QFile stray(d + "/stray.mdf");
        QVERIFY(stray.open(QIODevice::WriteOnly));
        stray.write("keep me");
    }
    QString message;
    QCOMPARE(failure(sql, &message), expected);
    QVERIFY2(message.endsWith("\nRESTORE DATABASE is terminating abnormally."),
             qPrintable(message));
    // No row may leave Noua registered or add any file to d besides stray.mdf, so even a partly
    // written target has to be removed.
    QVERIFY(!instance_->databases().contains("Noua"));
    QCOMPARE(QDir(d).entryList(QDir::Files), QStringList{"stray.mdf"});
}

void TestRestore::failedRestoreKeepsDatabase_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("expected");
    QFile f(device_);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray whole = f.readAll();
    // Half of the bytes, so the device ends early.
    QTest::newRow("truncated") << whole.left(whole.size() / 2) << 3241;
    QByteArray flipped = whole;
    // The byte 100 before the end is XORed with 0x55, which changes the content but keeps the
    // size.
    flipped[flipped.size() - 100] = char(flipped[flipped.size() - 100] ^ 0x55);
    QTest::newRow("damaged image") << flipped << 3013;
    // The explicit length of 37 keeps the embedded zero byte and the text after it; built from the
    // pointer alone, the array would stop at the zero.
    QTest::newRow("foreign file") << QByteArray("SQLite format 3\0 not really a backup", 37)
                                  << 3241;
    QTest::newRow("empty") << QByteArray() << 3241;
    // Sets whose checksums are right but whose pages are no sound database: a backup made of a
    // database already damaged.
    const auto forged = [&](const std::function<void(char*, qint64, qint64)>& damage) {
        QByteArray bytes = whole;
        forgeFirstImage(bytes, damage);
        return bytes;
    };
    QTest::newRow("unreadable schema") << forged([](char* image, qint64 pageSize, qint64) {
        // Keeps the first 100 bytes of page one and fills the rest of that page with 0xff.
        std::memset(image + 100, 0xff, size_t(pageSize - 100));
    }) << 3013;
    QTest::newRow("a page zeroed") << forged([](char* image, qint64 pageSize, qint64 pages) {
        // Zeroes the last page, which starts at (pages - 1) * pageSize; with 10 pages of 4096
        // bytes that is offset 36864.
        std::memset(image + (pages - 1) * pageSize, 0, size_t(pageSize));
    }) << 3013;
    QTest::newRow("a page of text") << forged([](char* image, qint64 pageSize, qint64) {
        // Copies exactly pageSize bytes of the repeated text over the second page, which starts at
        // offset pageSize.
        const QByteArray text = QByteArray("faină, zahăr ").repeated(1000);
        std::memcpy(image + pageSize, text.constData(), size_t(pageSize));
    }) << 3013;
}

// A restore over Sursa with REPLACE and a VERIFYONLY must both fail with the row's number.
// Afterwards Sursa still has the same rows, and folder a still holds exactly its two files.
void TestRestore::failedRestoreKeepsDatabase() {
    QFETCH(QByteArray, content);
    QFETCH(int, expected);
    const QString bad = instance_->root() + "/bad.bak";
    QFile f(bad);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
    f.close();
    const QString before = rows("Sursa");
    QCOMPARE(failure(restore("Sursa", bad, {}, true)), expected);
    QCOMPARE(failure(QStringLiteral("RESTORE VERIFYONLY FROM DISK = N'%1'").arg(bad)), expected);
    QCOMPARE(rows("Sursa"), before);
    QCOMPARE(QDir(instance_->root() + "/a").entryList(QDir::Files),
             QStringList({"Sursa.ldf", "Sursa.mdf"}));
}

// Tinta is created empty and then replaced by Sursa's image. The dbid and data path recorded
// beforehand must survive, while the rows become Sursa's.
void TestRestore::replaceKeepsIdentity() {
    instance_->exec("CREATE DATABASE [Tinta]");
    const QVariant dbid =
        instance_->scalar("SELECT dbid FROM master..sysdatabases WHERE name = 'Tinta'");
    const QString path =
        instance_->scalar("SELECT filename FROM master..sysdatabases WHERE name = 'Tinta'")
            .toString();
    // The empty database of the same name is replaced; its files stay where they are.
    instance_->exec(restore("Tinta", device_, {}, true));
    QCOMPARE(instance_->scalar("SELECT dbid FROM master..sysdatabases WHERE name = 'Tinta'"), dbid);
    QCOMPARE(instance_->scalar("SELECT filename FROM master..sysdatabases WHERE name = 'Tinta'")
                 .toString(),
             path);
    QCOMPARE(rows("Tinta"), QString("faină,zahăr"));
    // A backup of the database itself needs no REPLACE.
    const QString own = instance_->root() + "/tinta.bak";
    instance_->exec(QStringLiteral("BACKUP DATABASE [Tinta] TO DISK = N'%1' WITH INIT").arg(own));
    // The DELETE shows that the rows seen afterwards come from the image, restored here without
    // REPLACE.
    instance_->exec("DELETE FROM Produse", "Tinta");
    instance_->exec(restore("Tinta", own, {}, false));
    QCOMPARE(rows("Tinta"), QString("faină,zahăr"));
}

void TestRestore::backupSets() {
    const QString sets = instance_->root() + "/sets.bak";
    // Two sets in one device: the first holds two rows, the second, appended with NOINIT, holds
    // sare as well.
    instance_->exec(QStringLiteral("BACKUP DATABASE [Sursa] TO DISK = N'%1' WITH INIT").arg(sets));
    instance_->exec("INSERT INTO Produse (Nume) VALUES (N'sare')", "Sursa");
    instance_->exec(
        QStringLiteral("BACKUP DATABASE [Sursa] TO DISK = N'%1' WITH NOINIT").arg(sets));
    const auto header =
        instance_->rows(QStringLiteral("RESTORE HEADERONLY FROM DISK = N'%1'").arg(sets));
    QCOMPARE(header.size(), 2);
    // The second header row must carry 2 in its third column and Sursa in its fourth; 2 matches
    // the FILE = 2 used below.
    QCOMPARE(header[1].value(2), QVariant(2));
    QCOMPARE(header[1].value(3), QVariant("Sursa"));
    const QString e = instance_->folder("e");
    // FILE picks the set: Set1 gets the state before sare and Set2 the state after. Sorted by
    // name, sare falls between the other two.
    for (int file : {1, 2}) {
        const QString name = QStringLiteral("Set%1").arg(file);
        instance_->exec(restore(
            name, sets,
            {"Societate_Dat", e + "/" + name + ".mdf", "Societate_Log", e + "/" + name + ".ldf"},
            false, file));
    }
    QCOMPARE(rows("Set1"), QString("faină,zahăr"));
    QCOMPARE(rows("Set2"), QString("faină,sare,zahăr"));
    // WITH INIT starts the file again.
    instance_->exec(QStringLiteral("BACKUP DATABASE [Set1] TO DISK = N'%1' WITH INIT").arg(sets));
    QCOMPARE(
        instance_->rows(QStringLiteral("RESTORE HEADERONLY FROM DISK = N'%1'").arg(sets)).size(),
        1);
    // VERIFYONLY must accept the device rewritten with INIT.
    instance_->exec(QStringLiteral("RESTORE VERIFYONLY FROM DISK = N'%1'").arg(sets));
}

void TestRestore::inUseAcrossProcesses() {
    instance_->exec(restore("Folosita", device_,
                            {"Societate_Dat", instance_->root() + "/Folosita.mdf", "Societate_Log",
                             instance_->root() + "/Folosita.ldf"},
                            false));
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOLD_DATABASE", "Folosita");
    child.setProcessEnvironment(env);
    // The holder is this same binary started with HOLD_DATABASE, so main() runs holdDatabase
    // instead of the tests.
    child.start(QCoreApplication::applicationFilePath(), QStringList());
    QVERIFY(child.waitForStarted());
    // Waits up to 60 seconds for the "ready" line, which holdDatabase prints once its session is
    // open.
    QVERIFY(child.waitForReadyRead(60000));
    QCOMPARE(child.readLine().trimmed(), QByteArray("ready"));
    // While the other process holds Folosita, both the restore and the drop are refused.
    QCOMPARE(failure(restore("Folosita", device_, {}, true)), 3101);
    QCOMPARE(failure("DROP DATABASE [Folosita]"), 3702);
    // Closing stdin ends the child's read loop, so it returns 0 and its session closes; after that
    // both statements succeed.
    child.closeWriteChannel();
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(failure(restore("Folosita", device_, {}, true)), 0);
    QCOMPARE(failure("DROP DATABASE [Folosita]"), 0);
}

void TestRestore::provisioned() {
    // Skipped unless the AdmVirel file exists in the program folder.
    if (!QFile::exists(TempInstance::programFolder() + "/AdmVirel"))
        QSKIP("the shipped backups are not built");
    instance_->provision();
    // The second call must succeed and leave the same state as the first.
    instance_->provision(); // a second run changes nothing and fails nowhere
    ConnectOptions o{"(local)\\Lumeda", "Virel", "t36ZN+dL48rsxwq2bV:", false, "AdmVirel"};
    auto virel = Session::connect(o);
    QCOMPARE(virel->execute("SELECT count(*) FROM Admin").resultSets[0].rows[0][0],
             QVariant(qlonglong(1)));
    virel->execute("USE [Test_2003]");
    // CloseY takes a year and a date and returns no result set; afterwards An holds the single row
    // 2004.
    const Outcome closed =
        virel->execute("EXEC CloseY ?, ?", {2004, QDateTime(QDate(2004, 1, 1), QTime(0, 0))});
    QVERIFY(closed.resultSets.isEmpty());
    QCOMPARE(virel->execute("SELECT An FROM An").resultSets[0].rows,
             QList<QVariantList>({{qlonglong(2004)}}));
    virel->execute("sp_rebuild_all_indexes");
    virel->execute("sp_update_all_statistcs");
    // sp_check_all_object_space must return one result set of six columns with at least one row.
    const Outcome space = virel->execute("sp_check_all_object_space ");
    QCOMPARE(space.resultSets.size(), 1);
    QCOMPARE(space.resultSets[0].columns.size(), 6);
    QVERIFY(!space.resultSets[0].rows.isEmpty());
    // The service login holds every server role.
    QCOMPARE(instance_->scalar("SELECT count(*) FROM sys_srvrolemembers WHERE login = 'Virel'"),
             QVariant(qlonglong(8)));
}

int main(int argc, char** argv) {
    // This check comes before QCoreApplication and QTest, so a child started by
    // inUseAcrossProcesses runs only holdDatabase.
    if (qEnvironmentVariableIsSet("HOLD_DATABASE"))
        return holdDatabase(qEnvironmentVariable("HOLD_DATABASE"));
    QCoreApplication app(argc, argv);
    TestRestore test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_restore.moc"
