// Choosing the path to a server and speaking to it through either driver: connection strings,
// the setting, ODBC connection strings and the errors as the programs show them.
#include "common/clientpath.h"
#include "common/names.h"
#include <QFile>
#include <QSqlDatabase>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// Each private slot is one test. A slot ending in _data supplies rows to the slot of the same
// name, which reads them with QFETCH or compares against a column by name with QTEST.
class TestClientPath : public QObject {
    Q_OBJECT
private slots:
    // Test mode points QStandardPaths at test locations, so the settings file written later stays
    // out of the user's real one. Clearing the variable keeps the outside environment from
    // deciding the driver.
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        qunsetenv("ZAVERUD_CLIENT");
    }

    // An admin connection string with only the server appended must yield the service login,
    // password and admin database, and no trusted logon. The last check shows that Integrated
    // Security=SSPI turns trusted on.
    void connectionString() {
        const client::Logon admin =
            client::parseConnectionString(names::AdminConnectionString + u"(local)\\Lumeda"_s);
        QCOMPARE(admin.server, u"(local)\\Lumeda"_s);
        QCOMPARE(admin.login, names::ServiceLogin);
        QCOMPARE(admin.password, names::ServicePassword);
        QCOMPARE(admin.database, names::AdminDatabase);
        QVERIFY(!admin.trusted);
        QVERIFY(client::parseConnectionString(u"Integrated Security=SSPI;Data Source=x"_s).trusted);
    }

    void address_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("instance");
        QTest::addColumn<int>("port");
        QTest::addColumn<bool>("local");
        QTest::newRow("local instance") << "(local)\\Lumeda"
                                        << "127.0.0.1"
                                        << "Lumeda" << 0 << true;
        QTest::newRow("dot") << ".\\Lumeda"
                             << "127.0.0.1"
                             << "Lumeda" << 0 << true;
        QTest::newRow("port") << "localhost,14330"
                              << "localhost"
                              << "" << 14330 << true;
        QTest::newRow("both") << "srv7\\Lumeda,1500"
                              << "srv7"
                              << "Lumeda" << 1500 << false;
        QTest::newRow("bad port") << "srv7,x"
                                  << "srv7"
                                  << "" << 0 << false;
        QTest::newRow("remote") << "contabil.example\\Lumeda"
                                << "contabil.example"
                                << "Lumeda" << 0 << false;
    }
    void address() {
        QFETCH(QString, server);
        const client::Address a = client::addressOf(server);
        QTEST(a.host, "host");
        QTEST(a.instance, "instance");
        QTEST(a.port, "port");
        QTEST(client::isLocal(server), "local");
    }

    // With no setting, a local server goes in-process and a remote one through ODBC. An explicit
    // odbc or inprocess setting overrides that either way, ignoring letter case, and an
    // unrecognized value such as tcp is ignored.
    void choice_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<bool>("odbc");
        QTest::newRow("local, no setting") << "(local)\\Lumeda"
                                           << "" << false;
        QTest::newRow("remote, no setting") << "srv7\\Lumeda"
                                            << "" << true;
        QTest::newRow("local, odbc asked") << "(local)\\Lumeda"
                                           << "ODBC" << true;
        QTest::newRow("remote, in-process asked") << "srv7\\Lumeda"
                                                  << "inprocess" << false;
        QTest::newRow("unknown setting ignored") << "(local)\\Lumeda"
                                                 << "tcp" << false;
    }
    void choice() {
        QFETCH(QString, server);
        QFETCH(QString, setting);
        QTEST(client::chooseDriver(server, setting) == client::Driver::Odbc, "odbc");
    }

    // The setting starts empty, then comes from client.conf once that file exists, and the
    // environment variable beats the file. The file is removed at the end so later runs start from
    // nothing.
    void settingFromEnvironmentOverFile() {
        QVERIFY(client::setting().isEmpty());
        const QString file = client::settingsFile();
        QVERIFY(file.contains(u"Zaverud/client.conf"_s));
        QDir().mkpath(QFileInfo(file).absolutePath());
        {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("client=odbc\n");
        }
        QCOMPARE(client::setting(), u"odbc"_s);
        qputenv("ZAVERUD_CLIENT", "inprocess");
        QCOMPARE(client::setting(), u"inprocess"_s);
        qunsetenv("ZAVERUD_CLIENT");
        QFile::remove(file);
    }

    // In the expected ODBC strings a known port replaces the instance and adds PORT=. Values sit
    // in braces with each } doubled, so a password such as a;b}=c cannot end its field.
    void odbcString_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("expected");
        QTest::newRow("named instance") << "(local)\\Lumeda"
                                        << "p" << 0
                                        << "DRIVER={FreeTDS};SERVER={127.0.0.1\\Lumeda};UID={Virel}"
                                           ";PWD={p};DATABASE={AdmVirel};"
                                           "TDS_Version=7.4;ClientCharset=UTF-8";
        QTest::newRow("known port wins over the instance")
            << "(local)\\Lumeda"
            << "p" << 1500
            << "DRIVER={FreeTDS};SERVER={127.0.0.1};PORT=1500;UID={Virel};PWD={p};"
               "DATABASE={AdmVirel};TDS_Version=7.4;ClientCharset=UTF-8";
        QTest::newRow("password that would end the string")
            << "srv7,1433"
            << "a;b}=c" << 0
            << "DRIVER={FreeTDS};SERVER={srv7};PORT=1433;UID={Virel};PWD={a;b}}=c};"
               "DATABASE={AdmVirel};TDS_Version=7.4;ClientCharset=UTF-8";
    }
    void odbcString() {
        QFETCH(QString, server);
        QFETCH(QString, password);
        QFETCH(int, port);
        const client::Logon logon{server, names::ServiceLogin, password, false,
                                  names::AdminDatabase};
        QTEST(client::odbcConnectionString(logon, u"FreeTDS"_s, port), "expected");
    }

    // errorOf drops the bracketed driver prefixes and any leading cannot-connect line, keeping the
    // native code as the number.
    void errors_data() {
        QTest::addColumn<QString>("nativeCode");
        QTest::addColumn<QString>("databaseText");
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("text");
        QTest::newRow("in-process")
            << "18456"
            << "Login failed for user 'x'." << 18456 << "Login failed for user 'x'.";
        QTest::newRow("odbc, one message") << "18456"
                                           << "[FreeTDS][SQL Server]Login failed for user 'x'."
                                           << 18456 << "Login failed for user 'x'.";
        // As QODBC reports them through FreeTDS: the first message prefixed, the next ones on
        // their own lines; a failed logon behind the driver's own "cannot connect" line.
        QTest::newRow("odbc, two messages of one failure")
            << "3201"
            << "[FreeTDS][SQL Server]Cannot open backup device 'x'. Operating system error "
               "2(No such file or directory).\nBACKUP DATABASE is terminating abnormally."
            << 3201
            << "Cannot open backup device 'x'. Operating system error 2(No such file or "
               "directory).\nBACKUP DATABASE is terminating abnormally.";
        QTest::newRow("odbc, failed logon")
            << "18456"
            << "[FreeTDS][SQL Server]Unable to connect to data source [FreeTDS][SQL Server]Login "
               "failed for user 'x'."
            << 18456 << "Login failed for user 'x'.";
        // When the server could not be reached, native code 20009 is reported as number 17 with a
        // fixed text.
        QTest::newRow("odbc, server not reached")
            << "20009"
            << "[FreeTDS][SQL Server]Unable to connect to data source [FreeTDS][SQL Server]Unable "
               "to connect: the server is unavailable"
            << 17 << "SQL Server does not exist or access denied.";
        // An error with no native code and no text gives number 0 and an empty text.
        QTest::newRow("raised on this side") << ""
                                             << "" << 0 << "";
    }
    void errors() {
        QFETCH(QString, nativeCode);
        QFETCH(QString, databaseText);
        // The driver text goes in as the database text of a statement error.
        const srv::ServerError e = client::errorOf(
            QSqlError(QString(), databaseText, QSqlError::StatementError, nativeCode));
        QTEST(e.number(), "number");
        QTEST(e.description(), "text");
    }

    // Local and plain address paths come back with an empty refusal; a remote named instance is
    // refused with a message that names the server.
    void serverPaths() {
        QVERIFY(client::serverPathRefusal(u"(local)\\Lumeda"_s).isEmpty());
        QVERIFY(client::serverPathRefusal(u"127.0.0.1,1433"_s).isEmpty());
        QVERIFY(client::serverPathRefusal(u"contabil.example\\Lumeda"_s)
                    .contains(u"contabil.example\\Lumeda"_s));
    }

    // A trusted logon to another machine must throw before any connection is registered, which the
    // contains check confirms.
    void trustedLogonIsNotCarriedOverTheNetwork() {
        const client::Logon logon{u"srv7\\Lumeda"_s, QString(), QString(), true, QString()};
        try {
            client::addDatabase(u"remote-trusted"_s, logon);
            QFAIL("a trusted logon to another machine was accepted");
        } catch (const srv::ServerError& e) {
            QVERIFY(e.description().contains(u"trusted"_s));
        }
        QVERIFY(!QSqlDatabase::contains(u"remote-trusted"_s));

        // This machine's instance takes it in-process even when ODBC is asked for.
        qputenv("ZAVERUD_CLIENT", "odbc");
        const QString driver =
            client::addDatabase(u"local-trusted"_s,
                                client::Logon{u"(local)\\Lumeda"_s, {}, {}, true, {}})
                .driverName();
        // The variable and the connection are cleared before the comparison, so a failing
        // QCOMPARE, which returns at once, leaves neither behind for later tests.
        qunsetenv("ZAVERUD_CLIENT");
        QSqlDatabase::removeDatabase(u"local-trusted"_s);
        QCOMPARE(driver, u"QDBS"_s);
    }

    void driverRegisteredWithoutRoot() {
        // With no system entry the programs register the driver library in a file of their own.
        QTemporaryDir empty;
        // ODBCSYSINI points the ODBC driver manager at an empty directory, so the test expects
        // odbcDriver to write its own odbcinst.ini there.
        qputenv("ODBCSYSINI", QFile::encodeName(empty.path()));
        const QString driver = client::odbcDriver();
        // An empty driver name means the library is absent, so the test is skipped rather than
        // failed.
        if (driver.isEmpty())
            QSKIP("the FreeTDS ODBC driver is not installed");
        QCOMPARE(driver, u"ZaverudFreeTDS"_s);
        QFile ini(qEnvironmentVariable("ODBCSYSINI") + u"/odbcinst.ini"_s);
        QVERIFY(ini.open(QIODevice::ReadOnly));
        QVERIFY(ini.readAll().contains("libtdsodbc.so"));
    }
};

// The tests run under a QCoreApplication without a GUI; the moc include supplies the Q_OBJECT code
// for a class declared in a .cpp file.
QTEST_GUILESS_MAIN(TestClientPath)
#include "tst_clientpath.moc"
