// What a login may do to the server's own tables, sessions that wait for each other instead of
// failing, claims on files, the length of values and where files may go.
#include "server/catalog.h"
#include "server/logvfs.h"
#include "server/session.h"
#include "server/sqlitex.h"
#include "tests/server/sessionhelpers.h"
#include "tests/support/tempinstance.h"

#include <QDir>
#include <QFileInfo>
#include <QtTest>
#include <atomic>
#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>

using namespace dbs;

namespace {

// The single password of the low and arhitect logins made in initTestCase.
const QString LowPassword = QStringLiteral("Parola-mica-1");

// sa goes through the helper's sa(); any other name logs on with LowPassword, so only logins
// created with it work here.
std::unique_ptr<Session> as(const QString& login, const QString& database = {}) {
    return login == u"sa" ? sa(database) : logon(login, LowPassword, database);
}

// Keeps the permission bits only: a regular file with mode 0100600 gives 0600. Returns -1 when
// stat fails, which no expected mode matches.
int mode(const QString& path) {
    struct stat st = {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

} // namespace

class TstSafety : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void permissions_data();
    void permissions();
    void passwordHashesReadAsNull();
    void rolesGrantDefinitions();
    void waitsForWriters();
    void lockTimeoutEndsIn1222();
    void sessionsOfOneProcessExcludeEachOther();
    void sameFilesClaimedOnce();
    void namesStayInTheirFolder_data();
    void namesStayInTheirFolder();
    void filesForTheOwnerOnly();
    void trustedLogonMatchesExactly();
    void failedLogonsSlowDown();

private:
    std::unique_ptr<TempInstance> instance_;
};

// The third argument of sp_addlogin names Firma for each login, and sp_grantdbaccess runs in Firma
// to add its user. Only arhitect joins db_ddladmin.
void TstSafety::initTestCase() {
    instance_ = std::make_unique<TempInstance>();
    instance_->exec("CREATE DATABASE [Firma]");
    instance_->exec("CREATE TABLE Produse (Id int IDENTITY(1,1) PRIMARY KEY, Nume varchar(40))",
                    "Firma");
    // "low" has a user in Firma and nothing else; "arhitect" may define objects there.
    for (const char* login : {"low", "arhitect"}) {
        instance_->exec(QStringLiteral("EXEC sp_addlogin '%1', '%2', 'Firma'")
                            .arg(QLatin1String(login), LowPassword));
        instance_->exec(QStringLiteral("EXEC sp_grantdbaccess '%1'").arg(QLatin1String(login)),
                        "Firma");
    }
    instance_->exec("EXEC sp_addrolemember 'db_ddladmin', 'arhitect'", "Firma");
}

// Each row gives a login, the database to connect to, a statement and the error number expected,
// with 0 meaning success.
void TstSafety::permissions_data() {
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<int>("expected");
    // The catalog and the system tables change through the server's statements only, for
    // everyone.
    for (const char* login : {"low", "sa"}) {
        const QString l = QLatin1String(login);
        QTest::addRow("%s makes itself sysadmin", login)
            << l << "master"
            << "INSERT INTO sys_srvrolemembers VALUES ('sysadmin', '" + l + "')" << 259;
        QTest::addRow("%s changes the login mode", login)
            << l << "master"
            << "UPDATE sys_config SET value = 1 WHERE name = 'LoginMode'" << 259;
        QTest::addRow("%s deletes a login", login)
            << l << "master"
            << "DELETE FROM syslogins WHERE name = 'sa'" << 259;
        QTest::addRow("%s writes master from another database", login)
            << l << "Firma"
            << "DELETE FROM master.dbo.sysdatabases" << 259;
        QTest::addRow("%s adds a user by hand", login)
            << l << "Firma"
            << "INSERT INTO sys_users VALUES ('intrus', 'sa')" << 259;
        QTest::addRow("%s plants a procedure by hand", login)
            << l << "Firma"
            << "INSERT INTO sys_procedures VALUES ('CloseY', '', 'SELECT 1')" << 259;
        QTest::addRow("%s drops a system table", login) << l << "Firma"
                                                        << "DROP TABLE sys_rolemembers" << 259;
        // The language has no triggers: refused before it reaches the tables.
        QTest::addRow("%s puts a trigger on a system table", login)
            << l << "Firma"
            << "CREATE TRIGGER t ON sys_procedures FOR INSERT AS SELECT 1" << 50000;
        QTest::addRow("%s creates a table in master", login) << l << "master"
                                                             << "CREATE TABLE Furis (x int)" << 259;
        // A billion-byte value is refused with 7119, while the million bytes of the last row pass.
        QTest::addRow("%s asks for a huge value", login) << l << "Firma"
                                                         << "SELECT randomblob(1000000000)" << 7119;
    }
    // Server roles and the right to define objects.
    QTest::newRow("low adds itself to sysadmin")
        << "low"
        << "Firma"
        << "EXEC sp_addsrvrolemember 'low', 'sysadmin'" << 15247;
    QTest::newRow("low creates a table") << "low"
                                         << "Firma"
                                         << "CREATE TABLE T1 (x int)" << 262;
    QTest::newRow("low creates a procedure") << "low"
                                             << "Firma"
                                             << "CREATE PROCEDURE P1 AS SELECT 1" << 262;
    QTest::newRow("low drops a table") << "low"
                                       << "Firma"
                                       << "DROP TABLE Produse" << 262;
    QTest::newRow("low plants a procedure in master")
        << "low"
        << "master"
        << "CREATE PROCEDURE sp_capcana AS SELECT 1" << 262;
    QTest::newRow("low writes its own rows") << "low"
                                             << "Firma"
                                             << "INSERT INTO Produse (Nume) VALUES ('sare')" << 0;
    QTest::newRow("sa asks for a value under the limit")
        << "sa"
        << "Firma"
        << "SELECT length(randomblob(1000000))" << 0;
}

// Each row opens a new session through as(); rows expecting 259 also check the exact message.
void TstSafety::permissions() {
    QFETCH(QString, login);
    QFETCH(QString, database);
    QFETCH(QString, sql);
    QFETCH(int, expected);
    QString message;
    QCOMPARE(failure([&] { as(login, database)->execute(sql); }, &message), expected);
    if (expected == 259)
        QCOMPARE(message, QString("Ad hoc updates to system catalogs are not allowed."));
    // Nothing changed where it mattered.
    QCOMPARE(instance_->scalar("SELECT count(*) FROM sys_srvrolemembers WHERE login = 'low'"),
             QVariant(qlonglong(0)));
    QCOMPARE(instance_->scalar("SELECT count(*) FROM syslogins WHERE name = 'sa'"),
             QVariant(qlonglong(1)));
    QCOMPARE(instance_->scalar("SELECT count(*) FROM sys_procedures", "Firma"),
             QVariant(qlonglong(0)));
}

// In both master and Firma, selecting salt and password from syslogins returns null for both,
// while the name comes back unchanged.
void TstSafety::passwordHashesReadAsNull() {
    for (const QString& database : {QString("master"), QString("Firma")}) {
        const Outcome out = sa(database)->execute(
            "SELECT name, salt, password FROM master.dbo.syslogins WHERE name = 'sa'");
        QCOMPARE(out.resultSets.value(0).rows,
                 QList<QVariantList>({{QString("sa"), QVariant(), QVariant()}}));
    }
    // The logon itself still checks them.
    QCOMPARE(failure([] { logon("low", "gresit"); }), 18456);
    QCOMPARE(failure([] { logon("low", LowPassword); }), 0);
}

// arhitect, a member of db_ddladmin, defines a table and a procedure that runs. low is refused the
// drop with 262, the same number as for defining objects in permissions.
void TstSafety::rolesGrantDefinitions() {
    auto arhitect = as("arhitect", "Firma");
    arhitect->execute("CREATE TABLE Planuri (x int)");
    arhitect->execute("CREATE PROCEDURE Numara AS SELECT count(*) FROM Planuri");
    QCOMPARE(arhitect->execute("EXEC Numara").resultSets.value(0).rows,
             QList<QVariantList>({{qlonglong(0)}}));
    // What arhitect defined, low may use but not take away.
    QCOMPARE(failure([] { as("low", "Firma")->execute("DROP PROCEDURE Numara"); }), 262);
    arhitect->execute("DROP PROCEDURE Numara");
    arhitect->execute("DROP TABLE Planuri");
}

void TstSafety::waitsForWriters() {
    // One small autocommit writer; connecting to its database and backing it up meanwhile wait
    // for its commits instead of failing with "database is locked".
    instance_->exec("CREATE DATABASE [Scrisa]");
    instance_->exec("CREATE TABLE Jurnal (Id int IDENTITY(1,1) PRIMARY KEY, Text varchar(40))",
                    "Scrisa");
    // written serves as both a start signal and an error flag. The main thread waits for it to
    // become nonzero, and a SqlError in the writer sets it far below zero, so the final written >
    // 0 check fails.
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    std::thread writer([&] {
        try {
            auto w = sa("Scrisa");
            while (!stop) {
                w->execute("INSERT INTO Jurnal (Text) VALUES ('rand')");
                ++written;
            }
        } catch (const SqlError&) {
            written = -1000000;
        }
    });
    // Polls every 5 ms until the first insert has committed, so the reads and backups below
    // overlap the writer.
    while (written == 0)
        QThread::msleep(5);
    QStringList errors;
    const QString device = instance_->root() + "/scrisa.bak";
    const QString backup =
        QStringLiteral("BACKUP DATABASE [Scrisa] TO DISK = N'%1' WITH INIT").arg(device);
    // Ten rounds, each with a new session running a count and a backup to the same device. Each
    // failure text is kept, so a failed comparison shows why.
    for (int i = 0; i < 10; ++i) {
        QString why;
        if (failure([] { sa("Scrisa")->execute("SELECT count(*) FROM Jurnal"); }, &why) != 0)
            errors << why;
        if (failure([&] { sa()->execute(backup); }, &why) != 0)
            errors << why;
    }
    // stop and join come before any check: a failing QCOMPARE returns from the slot, and
    // destroying a joinable std::thread would end the process.
    stop = true;
    writer.join();
    QCOMPARE(errors, QStringList());
    QVERIFY(written > 0);
    // The last backup taken during the writes must verify as sound.
    instance_->exec(QStringLiteral("RESTORE VERIFYONLY FROM DISK = N'%1'").arg(device));
}

void TstSafety::lockTimeoutEndsIn1222() {
    // A writer in the middle of its commit holds the file; a reader with a lock timeout waits
    // that long from its very first read, then fails with 1222, not with "cannot open".
    const QString data = instance_->folder("blocat") + "/b.mdf";
    const QString log = instance_->folder("blocat") + "/b.ldf";
    // The writer opens the pair through logvfs and stays inside an EXCLUSIVE transaction with an
    // uncommitted insert.
    sqlite3* writer = logvfs::open(data, log, true);
    sqlx::configure(writer);
    sqlx::exec(writer, "CREATE TABLE t (x); BEGIN EXCLUSIVE; INSERT INTO t VALUES (1)");
    // The timeout is passed by pointer to the reader's open; the check below requires at least 250
    // of these 300 milliseconds to have passed.
    int timeout = 300;
    QElapsedTimer waited;
    waited.start();
    // The open itself must wait and then fail with 1222; close_v2 covers the case where the open
    // returns.
    QCOMPARE(failure([&] { sqlite3_close_v2(logvfs::open(data, log, false, &timeout)); }), 1222);
    QVERIFY(waited.elapsed() >= 250);
    // After COMMIT, a new reader with the same timeout sees the one row.
    sqlx::exec(writer, "COMMIT");
    sqlite3* reader = logvfs::open(data, log, false, &timeout);
    QCOMPARE(sqlx::scalar(reader, "SELECT count(*) FROM t"), QVariant(qlonglong(1)));
    sqlite3_close_v2(reader);
    sqlite3_close_v2(writer);
}

// user keeps Ocupata open in this process. Drop and restore with REPLACE from other sessions fail
// with 3702 and 3101 until user.reset() closes it, after which the drop succeeds.
void TstSafety::sessionsOfOneProcessExcludeEachOther() {
    instance_->exec("CREATE DATABASE [Ocupata]");
    auto user = sa("Ocupata");
    const QString device = instance_->root() + "/ocupata.bak";
    instance_->exec(QStringLiteral("BACKUP DATABASE [Ocupata] TO DISK = N'%1'").arg(device));
    QCOMPARE(failure([] { sa()->execute("DROP DATABASE [Ocupata]"); }), 3702);
    QCOMPARE(failure([&] {
                 sa()->execute(QStringLiteral("RESTORE DATABASE [Ocupata] FROM DISK = N'%1' WITH "
                                              "REPLACE")
                                   .arg(device));
             }),
             3101);
    user.reset();
    QCOMPARE(failure([] { sa()->execute("DROP DATABASE [Ocupata]"); }), 0);
}

void TstSafety::sameFilesClaimedOnce() {
    // Two restores of different databases onto one pair of files, started together: one wins,
    // the other is told the files are taken, and dropping the winner leaves nothing behind.
    instance_->exec("CREATE DATABASE [Model] ON PRIMARY (NAME = N'Model_Dat', FILENAME = "
                    "N'model.mdf') LOG ON (NAME = N'Model_Log', FILENAME = N'model.ldf')");
    const QString device = instance_->root() + "/model.bak";
    instance_->exec(QStringLiteral("BACKUP DATABASE [Model] TO DISK = N'%1'").arg(device));
    const QString shared = instance_->folder("comun");
    for (int round = 0; round < 3; ++round) {
        int results[2] = {-1, -1};
        std::thread racers[2];
        for (int i = 0; i < 2; ++i) {
            // i is captured by value; results, round, device and shared are captured by reference,
            // and each thread writes only its own slot.
            racers[i] = std::thread([&, i] {
                // Names differ by racer and round, for example Rival1_2, while both racers MOVE
                // onto x.mdf and x.ldf in shared.
                const QString sql =
                    QStringLiteral("RESTORE DATABASE [Rival%1_%2] FROM DISK = N'%3' WITH MOVE "
                                   "N'Model_Dat' TO N'%4/x.mdf', MOVE N'Model_Log' TO "
                                   "N'%4/x.ldf', REPLACE")
                        .arg(i)
                        .arg(round)
                        .arg(device, shared);
                results[i] = failure([&] { sa()->execute(sql); });
            });
        }
        for (std::thread& t : racers)
            t.join();
        // Exactly one racer succeeds, and the other gets 1834, the number tst_restore expects for
        // a file of another database.
        QCOMPARE(QList<int>({results[0], results[1]}).count(0), 1);
        QVERIFY(results[0] == 1834 || results[1] == 1834);
        // If results[0] is not 0, the winner is racer 1, as the count above guarantees.
        const int winner = results[0] == 0 ? 0 : 1;
        instance_->exec(QStringLiteral("DROP DATABASE [Rival%1_%2]").arg(winner).arg(round));
        // Dropping the winner must empty shared and leave no Rival database, so the next round
        // starts clean.
        QCOMPARE(QDir(shared).entryList(QDir::Files), QStringList());
        QCOMPARE(instance_->scalar("SELECT count(*) FROM sysdatabases WHERE name LIKE 'Rival%'"),
                 QVariant(qlonglong(0)));
    }
}

// Database names with path pieces must fail with 15006, including under RESTORE; a FILENAME that
// leaves its folder must fail with 5105.
void TstSafety::namesStayInTheirFolder_data() {
    QTest::addColumn<QString>("sql");
    QTest::addColumn<int>("expected");
    QTest::newRow("name climbing out") << "CREATE DATABASE [../../escaped]" << 15006;
    QTest::newRow("name with a folder") << "CREATE DATABASE [date/escaped]" << 15006;
    QTest::newRow("name of dots") << "CREATE DATABASE [..]" << 15006;
    QTest::newRow("file climbing out")
        << "CREATE DATABASE [Evadata] ON (NAME = N'e', FILENAME = N'../../escaped.mdf')" << 5105;
    QTest::newRow("restore under a climbing name")
        << "RESTORE DATABASE [../escaped] FROM DISK = N'model.bak'" << 15006;
}

void TstSafety::namesStayInTheirFolder() {
    QFETCH(QString, sql);
    QFETCH(int, expected);
    // The root's entries before and after must match, so a refused statement creates nothing
    // there; no escaped.mdf may appear one level up either.
    const QStringList before = QDir(instance_->root()).entryList();
    QCOMPARE(failure([&] { sa()->execute(sql); }), expected);
    QCOMPARE(QDir(instance_->root()).entryList(), before);
    QVERIFY(!QFileInfo::exists(instance_->root() + "/../escaped.mdf"));
}

// The instance folder must be 0700, and each data and log file 0600, both for a new database and
// for one restored into another folder with MOVE.
void TstSafety::filesForTheOwnerOnly() {
    instance_->exec("CREATE DATABASE [Privata]");
    const QString folder = instance_->root() + "/Lumeda";
    QCOMPARE(mode(folder), 0700);
    QCOMPARE(mode(folder + "/master.mdf"), 0600);
    const QList<QVariantList> files =
        instance_->rows("SELECT filename, logfilename FROM sysdatabases WHERE name = 'Privata'");
    QCOMPARE(files.size(), 1);
    // The new database's files are placed under the instance folder.
    QVERIFY(files[0][0].toString().startsWith(folder + "/"));
    QCOMPARE(mode(files[0][0].toString()), 0600);
    QCOMPARE(mode(files[0][1].toString()), 0600);
    // Restored elsewhere, too.
    const QString elsewhere = instance_->folder("altundeva");
    const QString device = instance_->root() + "/privata.bak";
    instance_->exec(QStringLiteral("BACKUP DATABASE [Privata] TO DISK = N'%1'").arg(device));
    instance_->exec(QStringLiteral("RESTORE DATABASE [Copie] FROM DISK = N'%1' WITH MOVE "
                                   "N'Privata' TO N'%2/c.mdf', MOVE N'Privata_log' TO "
                                   "N'%2/c.ldf'")
                        .arg(device, elsewhere));
    QCOMPARE(mode(elsewhere + "/c.mdf"), 0600);
    QCOMPARE(mode(elsewhere + "/c.ldf"), 0600);
}

void TstSafety::trustedLogonMatchesExactly() {
    const QString account = Catalog::osAccount();
    // A connect with the trusted flag and no login or password must first succeed for the current
    // account.
    QCOMPARE(failure([] { Session::connect({TestServer, {}, {}, true, {}}); }), 0);
    // The trusted login recorded with other letter case: the account is not that login.
    QString other = account.toUpper();
    if (other == account)
        other = account.toLower();
    if (other == account)
        QSKIP("the account's name has no letters");
    const QString master = instance_->root() + "/Lumeda/master.mdf";
    // The master catalog is edited through SQLite directly, since the server refuses such updates,
    // as permissions shows. busy_timeout lets each statement wait up to 5000 ms for locks.
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(master).constData(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    const QByteArray sql = QStringLiteral("UPDATE syslogins SET name = '%1' WHERE name = '%2'")
                               .arg(other, account)
                               .toUtf8();
    QCOMPARE(sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    // With the stored login in another case, the same trusted connect fails with 18456.
    QCOMPARE(failure([] { Session::connect({TestServer, {}, {}, true, {}}); }), 18456);
    // The name is set back so that the account matches its login again.
    const QByteArray back = QStringLiteral("UPDATE syslogins SET name = '%1' WHERE name = '%2'")
                                .arg(account, other)
                                .toUtf8();
    QCOMPARE(sqlite3_exec(db, back.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

void TstSafety::failedLogonsSlowDown() {
    // Catalog is opened directly on the instance folder. failedLogon returns the delay for each
    // failure: none for the first two, then 250 more for each further one, so the fifth gives 750.
    Catalog catalog(instance_->root() + "/Lumeda");
    QList<int> delays;
    for (int i = 0; i < 5; ++i)
        delays << catalog.failedLogon("ghicitor");
    QCOMPARE(delays, QList<int>({0, 0, 250, 500, 750}));
    // Counted per login, and forgotten after a good logon.
    QCOMPARE(catalog.failedLogon("altcineva"), 0);
    catalog.logonSucceeded("ghicitor");
    QCOMPARE(catalog.failedLogon("ghicitor"), 0);
}

QTEST_GUILESS_MAIN(TstSafety)
#include "tst_safety.moc"
