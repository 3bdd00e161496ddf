// The log-file VFS: a database's rollback journal lives in its log file, never in a
// "-journal" file beside the data file, and a transaction cut short by a crash is rolled back
// from the log file when the database is opened again.
#include "server/error.h"
#include "server/logvfs.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <sqlite3.h>
#include <unistd.h>

namespace {

// Runs statements; prints SQLite's message when they fail.
bool exec(sqlite3* db, const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) == SQLITE_OK)
        return true;
    qWarning("%s: %s", sql, error);
    sqlite3_free(error);
    return false;
}

qint64 scalar(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    qint64 value = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        value = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return value;
}

QByteArray digest(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1);
}

QStringList journalsBeside(const QString& dataPath) {
    return QFileInfo(dataPath).dir().entryList({QStringLiteral("*-journal")}, QDir::Files);
}

// Child process: changes every row inside a transaction, forces the changed pages into the data
// file, and dies without committing or closing anything.
int crashWriter(const char* data, const char* log) {
    sqlite3* db =
        dbs::logvfs::open(QString::fromLocal8Bit(data), QString::fromLocal8Bit(log), false);
    sqlite3_exec(
        db, "BEGIN; UPDATE t SET v = 'changed', b = zeroblob(3000); DELETE FROM t WHERE id > 100;",
        nullptr, nullptr, nullptr);
    sqlite3_db_cacheflush(db);
    _exit(0);
}

} // namespace

class TstLogVfs : public QObject {
    Q_OBJECT
private slots:
    void journalLivesInLogFile_data();
    void journalLivesInLogFile();
    void crashIsRolledBackFromLogFile();
    void openFailures();

private:
    QTemporaryDir dir_;
};

void TstLogVfs::journalLivesInLogFile_data() {
    QTest::addColumn<QString>("log");
    QTest::newRow("log with extension") << "logs/Firma_Log.LDF";
    // The default VFS guesses a journal's permissions from the text before a '-': a log file
    // name without extension under a folder with a '-' must still open.
    QTest::newRow("no extension, dash in folder") << "log-files/firma_log";
}

void TstLogVfs::journalLivesInLogFile() {
    QFETCH(QString, log);
    const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_');
    const QString data = dir_.filePath(tag + "/data/firma.mdf");
    const QString logPath = dir_.filePath(tag + "/" + log);
    QVERIFY(QDir().mkpath(QFileInfo(data).path()));
    QVERIFY(QDir().mkpath(QFileInfo(logPath).path()));

    sqlite3* db = dbs::logvfs::open(data, logPath, true);
    QVERIFY(QFile::exists(logPath));
    QVERIFY(exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)"));
    QVERIFY(exec(db, "INSERT INTO t(v) VALUES ('a'), ('b')"));
    QCOMPARE(QFileInfo(logPath).size(), 0);

    QVERIFY(exec(db, "BEGIN; UPDATE t SET v = 'z';"));
    QVERIFY(QFileInfo(logPath).size() > 0);
    QVERIFY(journalsBeside(data).isEmpty());
    QVERIFY(exec(db, "ROLLBACK"));
    QCOMPARE(scalar(db, "SELECT count(*) FROM t WHERE v = 'z'"), 0);

    QVERIFY(exec(db, "UPDATE t SET v = 'c' WHERE id = 1"));
    sqlite3_close(db);
    // The log file stays (emptied) once the transaction is over.
    QVERIFY(QFile::exists(logPath));
    QCOMPARE(QFileInfo(logPath).size(), 0);
    QVERIFY(journalsBeside(data).isEmpty());

    db = dbs::logvfs::open(data, logPath, false);
    QCOMPARE(scalar(db, "SELECT count(*) FROM t WHERE v = 'c'"), 1);
    sqlite3_close(db);
}

void TstLogVfs::crashIsRolledBackFromLogFile() {
    const QString data = dir_.filePath("crash/data/firma.mdf");
    const QString log = dir_.filePath("crash/log/firma.ldf");
    QVERIFY(QDir().mkpath(QFileInfo(data).path()));
    QVERIFY(QDir().mkpath(QFileInfo(log).path()));
    sqlite3* db = dbs::logvfs::open(data, log, true);
    QVERIFY(exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT, b BLOB)"));
    QVERIFY(exec(db,
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
                 "INSERT INTO t(v, b) SELECT 'row' || i, randomblob(500) FROM n"));
    const QByteArray committed = QByteArray::number(scalar(db, "SELECT sum(length(b)) FROM t"));
    sqlite3_close(db);
    const QByteArray before = digest(data);

    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {"--crash-writer", data, log});
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitCode(), 0);

    // The crash left changed pages in the data file and the journal in the log file.
    QVERIFY(digest(data) != before);
    QVERIFY(QFileInfo(log).size() > 0);
    QVERIFY(journalsBeside(data).isEmpty());

    db = dbs::logvfs::open(data, log, false);
    QCOMPARE(scalar(db, "SELECT count(*) FROM t"), 300);
    QCOMPARE(scalar(db, "SELECT count(*) FROM t WHERE v = 'changed'"), 0);
    QCOMPARE(QByteArray::number(scalar(db, "SELECT sum(length(b)) FROM t")), committed);
    sqlite3_stmt* check = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr);
    QCOMPARE(sqlite3_step(check), SQLITE_ROW);
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(check, 0))), "ok");
    sqlite3_finalize(check);
    sqlite3_close(db);
    QCOMPARE(digest(data), before);
    QCOMPARE(QFileInfo(log).size(), 0);
    QVERIFY(journalsBeside(data).isEmpty());
}

void TstLogVfs::openFailures() {
    const QString missing = dir_.filePath("none/x.mdf");
    try {
        dbs::logvfs::open(missing, dir_.filePath("none/x.ldf"), false);
        QFAIL("opening a missing data file succeeded");
    } catch (const dbs::SqlError& e) {
        QCOMPARE(e.number(), 5120);
        QVERIFY(e.message().contains(QDir::toNativeSeparators(missing)));
    }
    // The log folder does not exist: the database is not created either.
    const QString data = dir_.filePath("x.mdf");
    try {
        dbs::logvfs::open(data, dir_.filePath("no-folder/x.ldf"), true);
        QFAIL("creating a database without a place for its log succeeded");
    } catch (const dbs::SqlError& e) {
        QCOMPARE(e.number(), 5120);
    }
    QVERIFY(!QFile::exists(data));
}

int main(int argc, char** argv) {
    if (argc == 4 && qstrcmp(argv[1], "--crash-writer") == 0)
        return crashWriter(argv[2], argv[3]);
    QCoreApplication app(argc, argv);
    TstLogVfs test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_logvfs.moc"
