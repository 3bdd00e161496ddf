// The dbinstance tool end to end: the built program run on the test's own instances root.
#include "server/session.h"
#include "tests/support/tempinstance.h"

#include <QDir>
#include <QProcess>
#include <QtTest>
#include <unistd.h>

namespace {

// exitCode stays -1 when the program timed out or did not exit normally, so neither case can pass
// as success.
struct Run {
    int exitCode = -1;
    QString out;
    QString err;
};

} // namespace

class TstDbInstance : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void instanceLifecycle();
    void scriptBatchesAndResults();
    void failingBatchOthersRun();
    void queryInputs_data();
    void queryInputs();
    void logonFailures_data();
    void logonFailures();
    void usageErrors_data();
    void usageErrors();
    void dropRefusals();

private:
    Run run(const QStringList& args, const QByteArray& input = {});
    // Every test uses this one instances root in turn: instances made by one test (Proba, Straina)
    // stay visible to later tests until dropped, and Lumeda is expected there from the start.
    TempInstance instance_;
    QString program_;
};

// PROGRAM_DIR overrides where dbinstance is found; otherwise it is looked for in ../bin beside the
// test binary, and a missing or non-executable file fails the whole run with its path shown.
void TstDbInstance::initTestCase() {
    QString folder = qEnvironmentVariable("PROGRAM_DIR");
    if (folder.isEmpty())
        folder = QCoreApplication::applicationDirPath() + "/../bin";
    program_ = QDir(folder).absoluteFilePath("dbinstance");
    QVERIFY2(QFileInfo(program_).isExecutable(), qPrintable(program_));
}

Run TstDbInstance::run(const QStringList& args, const QByteArray& input) {
    QProcess process;
    process.start(program_, args); // inherits DBINSTANCE_ROOT from TempInstance
    // The input is written and the write channel closed at once, so a program reading standard
    // input sees its end; with no input it reads an empty stream instead of waiting.
    process.write(input);
    process.closeWriteChannel();
    Run result;
    // After two minutes the program is killed and an empty Run is returned, which every caller's
    // exit-code check rejects.
    if (!process.waitForFinished(120000)) {
        process.kill();
        return result;
    }
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// The steps depend on each other in order: create, inspect, log on, stop, start, drop, each
// relying on the state the previous one left.
void TstDbInstance::instanceLifecycle() {
    Run r = run({"create", "Proba", "--sa-password", "secret", "--mode", "trusted"});
    QCOMPARE(r.exitCode, 0);
    r = run({"list"});
    QCOMPARE(r.out.split('\n', Qt::SkipEmptyParts), (QStringList{"Lumeda", "Proba"}));
    // The lowercase name still finds the instance, and status reports it in the spelling it was
    // created with.
    r = run({"status", "proba"});
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.startsWith("Proba: running, trusted logins"), qPrintable(r.out));

    // Trusted-only: a server login is refused, the operating-system account gets in.
    r = run({"query", "-S", ".\\Proba", "-U", "sa", "-P", "secret", "-Q", "SELECT 1 AS x"});
    // A server login on a trusted-only instance gives 18452, distinct from the 18456 of a wrong
    // password in logonFailures.
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.startsWith("Msg 18452, Level 14, State 1: Login failed for user 'sa'."),
             qPrintable(r.err));
    // "(local)\" and ".\" both name an instance on this machine.
    r = run({"query", "-S", "(local)\\Proba", "-E", "-Q", "SELECT 1 AS x"});
    QCOMPARE(r.exitCode, 0);

    QCOMPARE(run({"stop", "Proba"}).exitCode, 0);
    QVERIFY(run({"status"}).out.contains("Proba: stopped"));
    r = run({"query", "-S", "(local)\\Proba", "-E", "-Q", "SELECT 1 AS x"});
    // A stopped instance answers exactly as an unknown one does (see logonFailures).
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.startsWith("Msg 17, Level 16, State 1: SQL Server does not exist or access "
                              "denied."),
             qPrintable(r.err));
    QCOMPARE(run({"start", "Proba"}).exitCode, 0);
    QCOMPARE(run({"query", "-S", "(local)\\Proba", "-E", "-Q", "SELECT 1 AS x"}).exitCode, 0);

    QCOMPARE(run({"drop", "Proba"}).exitCode, 0);
    QCOMPARE(run({"list"}).out.trimmed(), QString("Lumeda"));
    r = run({"status", "Proba"});
    QCOMPARE(r.exitCode, 1);
    QVERIFY(r.err.contains("Proba"));
    // Creating an instance under a name already in use is refused.
    QVERIFY(run({"create", "Lumeda", "--sa-password", "x"}).exitCode != 0);
}

void TstDbInstance::scriptBatchesAndResults() {
    // The batch separators differ in case, leading spaces and line endings ("GO", " go \r\n",
    // "Go"), and all of them must split; USE in the second batch must carry Scule into the later
    // ones.
    const QByteArray script = "CREATE DATABASE Scule\n"
                              "GO\n"
                              "USE Scule;\n"
                              "CREATE TABLE T (Id int IDENTITY(1,1) PRIMARY KEY, Nume varchar(20), "
                              "Pret money)\n"
                              " go \r\n"
                              "INSERT INTO T (Nume, Pret) VALUES ('ciocan', 12.5);\n"
                              "INSERT INTO T (Nume, Pret) VALUES ('surubelnita lunga', NULL)\n"
                              "Go\n"
                              "UPDATE T SET Pret = 3 WHERE Pret IS NULL\n"
                              "GO\n"
                              "SELECT Id, Nume, Pret FROM T ORDER BY Id\n";
    const Run r = run({"query", "-S", "(local)\\Lumeda", "-U", "sa", "-P", "pelmarind"}, script);
    QCOMPARE(r.err, QString());
    QCOMPARE(r.exitCode, 0);
    // Only the end is compared, since earlier batches print their own row counts. Each column is
    // as wide as its longest value or heading: Nume gets 17 from "surubelnita lunga", Id gets 2
    // from its heading; the money values print as 12.5 and 3.
    QVERIFY2(r.out.endsWith("(1 row affected)\n\n"
                            "Id Nume              Pret\n"
                            "-- ----------------- ----\n"
                            "1  ciocan            12.5\n"
                            "2  surubelnita lunga 3\n"
                            "\n"
                            "(2 rows affected)\n\n"),
             qPrintable(r.out));
}

// The first batch fails and the second still runs: the error goes to standard error, the rows to
// standard output, and one failed batch is enough for exit code 1.
void TstDbInstance::failingBatchOthersRun() {
    const Run r = run({"query", "-S", "(local)\\Lumeda", "-U", "sa", "-P", "pelmarind", "-Q",
                       "SELECT * FROM Nimic\nGO\nSELECT name FROM master.dbo.sysdatabases "
                       "WHERE name = 'master'"});
    QCOMPARE(r.exitCode, 1);
    QCOMPARE(r.err, QString("Msg 208, Level 16, State 1: Invalid object name 'Nimic'.\n"));
    QCOMPARE(r.out, QString("name\n------\nmaster\n\n(1 row affected)\n\n"));
}

void TstDbInstance::queryInputs_data() {
    QTest::addColumn<QString>("source"); // -Q, -i or stdin
    QTest::newRow("-Q") << "-Q";
    QTest::newRow("-i") << "-i";
    QTest::newRow("standard input") << "stdin";
}

// All three sources must give identical output; the -i file starts with a UTF-8 byte order mark
// and ends in CRLF and a trailing GO, which the program must accept.
void TstDbInstance::queryInputs() {
    QFETCH(QString, source);
    const QString sql = "SELECT count(*) AS n FROM master..sysdatabases WHERE name = N'master'";
    QStringList args{"query", "-S", ".\\lumeda", "-E", "-d", "master"};
    QByteArray input;
    if (source == "-Q") {
        args << "-Q" << sql;
    } else if (source == "-i") {
        const QString path = instance_.folder("scripts") + "/count.sql";
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("\xEF\xBB\xBF" + sql.toUtf8() + "\r\nGO\r\n");
        file.close();
        args << "-i" << path;
    } else {
        input = sql.toUtf8();
    }
    const Run r = run(args, input);
    QCOMPARE(r.err, QString());
    QCOMPARE(r.out, QString("n\n-\n1\n\n(1 row affected)\n\n"));
}

void TstDbInstance::logonFailures_data() {
    QTest::addColumn<QStringList>("logon");
    QTest::addColumn<QString>("error");
    QTest::newRow("wrong password")
        << QStringList{"-S", "(local)\\Lumeda", "-U", "sa", "-P", "x"}
        << "Msg 18456, Level 14, State 1: Login failed for user 'sa'.\n";
    QTest::newRow("unknown instance")
        << QStringList{"-S", "(local)\\Nimeni", "-E"}
        << "Msg 17, Level 16, State 1: SQL Server does not exist or access denied.\n";
    // Only the message number is checked for an unknown database, not its text.
    QTest::newRow("unknown database")
        << QStringList{"-S", "(local)\\Lumeda", "-E", "-d", "Nicaieri"} << "Msg 4060";
}

void TstDbInstance::logonFailures() {
    QFETCH(QStringList, logon);
    QFETCH(QString, error);
    const Run r = run(QStringList{"query"} + logon + QStringList{"-Q", "SELECT 1 AS x"});
    QCOMPARE(r.exitCode, 1);
    QVERIFY2(r.err.startsWith(error), qPrintable(r.err));
    // A failed logon prints nothing on standard output.
    QCOMPARE(r.out, QString());
}

void TstDbInstance::usageErrors_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("nothing") << QStringList{};
    QTest::newRow("unknown command") << QStringList{"porneste", "Lumeda"};
    QTest::newRow("create without password") << QStringList{"create", "Alta"};
    QTest::newRow("create with an empty password")
        << QStringList{"create", "Alta", "--sa-password", ""};
    QTest::newRow("create with a bad mode")
        << QStringList{"create", "Alta", "--sa-password", "x", "--mode", "windows"};
    QTest::newRow("query without server") << QStringList{"query", "-E", "-Q", "SELECT 1"};
    QTest::newRow("query with login and -E")
        << QStringList{"query", "-S", ".\\Lumeda", "-E", "-U", "sa", "-P", "x", "-Q", "SELECT 1"};
    QTest::newRow("query without logon") << QStringList{"query", "-S", ".\\Lumeda", "-Q", "x"};
    QTest::newRow("value missing") << QStringList{"query", "-S", ".\\Lumeda", "-E", "-Q"};
    QTest::newRow("start without name") << QStringList{"start"};
}

// Usage errors exit with 2, unlike the 1 of failed logons and queries; listing afterwards checks
// that no create case left an instance named Alta behind.
void TstDbInstance::usageErrors() {
    QFETCH(QStringList, args);
    const Run r = run(args);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.contains("Usage:"), qPrintable(r.err));
    QVERIFY(!run({"list"}).out.contains("Alta"));
}

void TstDbInstance::dropRefusals() {
    QCOMPARE(run({"create", "Straina", "--sa-password", "secret"}).exitCode, 0);
    const QString folder = instance_.root() + "/Straina";
    // A session on the instance: drop refuses, --force does not.
    {
        auto session = dbs::Session::connect({"(local)\\Straina", "sa", "secret", false, {}});
        const Run r = run({"drop", "Straina"});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains("in use"), qPrintable(r.err));
        QVERIFY(QFileInfo::exists(folder + "/master.mdf"));
    }
    // Another account's instance: refused, nothing removed.
    if (::geteuid() == 0) {
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), 4242, 4242), 0);
        const Run r = run({"drop", "Straina", "--force"});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains("another account"), qPrintable(r.err));
        QVERIFY(QFileInfo::exists(folder + "/master.mdf"));
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), 0, 0), 0);
    }
    // With a session open again, --force still drops the instance and removes its whole folder.
    auto session = dbs::Session::connect({"(local)\\Straina", "sa", "secret", false, {}});
    QCOMPARE(run({"drop", "Straina", "--force"}).exitCode, 0);
    QVERIFY(!QFileInfo::exists(folder));
}

QTEST_GUILESS_MAIN(TstDbInstance)
#include "tst_dbinstance.moc"
