// Clients we did not write against a served instance: FreeTDS's tsql, its ODBC driver through
// unixODBC's isql and through Qt's ODBC driver, and the Node.js driver tedious. The instance is
// served by `dbinstance serve` as in production; the resolver answers on UDP 1434 when that
// port is free on this machine.
#include "server/catalog.h"
#include "server/instances.h"
#include "server/session.h"
#include "server/tds/service.h"
#include "tests/support/tempinstance.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlIndex>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QSqlTableModel>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QString Password = QStringLiteral("pelmarind");

// Binds a UDP socket on loopback and closes it at once, so the port is free again for the server;
// the answer can be out of date by the time the server binds.
bool udpPortFree(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return free;
}

// exitCode stays -1 when the program never starts; out holds stdout and stderr merged.
struct Run {
    int exitCode = -1;
    QString out;
};

// Writes input to stdin and then closes it, so tsql and isql, which read commands until end of
// input, run the script and exit instead of waiting. A program still running after 90 seconds is
// killed, and its partial output is kept.
Run run(const QString& program, const QStringList& args, const QByteArray& input = {},
        const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    Run r;
    if (!p.waitForStarted(10000))
        return r;
    p.write(input);
    p.closeWriteChannel();
    if (!p.waitForFinished(90000)) {
        p.kill();
        p.waitForFinished();
    }
    r.exitCode = p.exitCode();
    r.out = QString::fromUtf8(p.readAll());
    return r;
}

} // namespace

class TdsClients : public QObject {
    Q_OBJECT

    std::unique_ptr<TempInstance> instance_;
    QProcess server_;
    int port_ = 0;
    bool resolver_ = false;
    QTemporaryDir odbc_;

    // The end of the server's log, to show with a failure.
    QString serverLog() const {
        // Reads the stderr file that initTestCase redirects; NUL characters become '~' because
        // qPrintable passes on a C string that would end at the first NUL.
        QFile f(instance_->folder(QStringLiteral("log")) + QStringLiteral("/server.log"));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).right(3000).replace(QChar(0), u'~');
    }

    // Points unixODBC at the two ini files initTestCase writes in the temporary folder, so child
    // programs find the lumeda data source and not the machine's own configuration.
    QProcessEnvironment odbcEnvironment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ODBCSYSINI"), odbc_.path());
        env.insert(QStringLiteral("ODBCINI"), odbc_.filePath(QStringLiteral("odbc.ini")));
        return env;
    }

    // Ends the script with go, to run the last batch, and quit, to leave tsql; sql may hold its
    // own go lines to split batches.
    Run tsql(const QStringList& login, const QString& sql) {
        QStringList args = login;
        return run(QStringLiteral("tsql"), args, (sql + QStringLiteral("\ngo\nquit\n")).toUtf8());
    }

    // Connects by host and port, without going through the instance resolver.
    QStringList byPort(const QString& user = QStringLiteral("sa"),
                       const QString& password = Password) const {
        return {"-H", "127.0.0.1", "-p", QString::number(port_), "-U", user, "-P", password};
    }

    // NODE_PATH lets the script load modules from the build's folder. TDS_PORT and the extra
    // variables are how a scenario gets its parameters, and extra overrides any inherited value of
    // the same name.
    Run node(const QString& scenario, const QMap<QString, QString>& extra = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("NODE_PATH"), QStringLiteral(TDS_NODE_MODULES));
        env.insert(QStringLiteral("TDS_PORT"), QString::number(port_));
        for (auto it = extra.begin(); it != extra.end(); ++it)
            env.insert(it.key(), it.value());
        return run(QStringLiteral("node"), {QStringLiteral(TDS_NODE_CLIENT), scenario}, {}, env);
    }

    // Parses only the last line of output as JSON, so the script may print before it. On anything
    // else it warns with the whole output and returns an empty object, whose missing values make
    // the caller's checks fail.
    QJsonObject nodeJson(const QString& scenario, const QMap<QString, QString>& extra = {}) {
        const Run r = node(scenario, extra);
        const QStringList lines = r.out.trimmed().split(u'\n');
        const QJsonDocument doc = QJsonDocument::fromJson(lines.last().toUtf8());
        if (!doc.isObject())
            qWarning("%s: %s", qPrintable(scenario), qPrintable(r.out));
        return doc.object();
    }

private slots:
    void initTestCase() {
        // A missing tool fails the run rather than skipping it, so a machine without the clients
        // cannot pass silently.
        for (const char* program : {"tsql", "isql", "node"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                QFAIL(qPrintable(QStringLiteral("%1 is missing: tools/deps.sh installs it")
                                     .arg(QString::fromLatin1(program))));
        instance_ = std::make_unique<TempInstance>();
        instance_->exec(QStringLiteral("CREATE DATABASE tds_db"));
        // produse has three rows that the tsql and ODBC checks read back by id; p_dublu sets @y to
        // twice @x and returns 3, which the tedious output test expects.
        for (const char* sql :
             {"CREATE TABLE produse (id int PRIMARY KEY, nume nvarchar(100), pret decimal(10, 2))",
              "INSERT INTO produse (id, nume, pret) VALUES (1, N'unu', 1.5), (2, N'șnur', 2), "
              "(3, N'mărar', 3.25)",
              "CREATE TABLE conturi (id int PRIMARY KEY, sold int NOT NULL)",
              "INSERT INTO conturi VALUES (0, 0), (1, 0), (2, 0), (3, 0), (4, 0)",
              "CREATE TABLE jurnal (client int NOT NULL, runda int NOT NULL, "
              "PRIMARY KEY (client, runda))",
              "CREATE PROCEDURE p_dublu @x int, @y int OUTPUT AS SET @y = @x * 2 SELECT @y AS "
              "dublu "
              "RETURN 3"})
            instance_->exec(QString::fromUtf8(sql), QStringLiteral("tds_db"));

        const auto info = dbs::instances::find(QStringLiteral("Lumeda"));
        // The starting point 20000 + pid % 20000 lies in 20000..39999 and differs between
        // concurrent runs; pid 123456 starts at 23456.
        port_ = tds::service::choosePort({}, 20000 + int(::getpid() % 20000));
        // The port is written to the instance's catalog before the separate server process is
        // started with serve Lumeda.
        dbs::Catalog(info->folder).setPort(port_);
        // 1434 is passed to the server only when the probe found it free, and 0 otherwise.
        resolver_ = udpPortFree(1434);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBINSTANCE_RESOLVER_PORT"), resolver_ ? "1434" : "0");
        server_.setProcessEnvironment(env);
        // stderr goes to server.log, which serverLog and the resolver check below both read.
        server_.setStandardErrorFile(instance_->folder(QStringLiteral("log")) +
                                     QStringLiteral("/server.log"));
        server_.start(QStringLiteral(DBINSTANCE_PROGRAM), {QStringLiteral("serve"), "Lumeda"});
        QVERIFY(server_.waitForStarted());
        // Waits up to 10 seconds for the instance to report a running server before any client
        // connects.
        QVERIFY(QTest::qWaitFor([&] { return tds::service::running(info->folder).has_value(); },
                                10000));
        // Another process may have taken the port meanwhile: resolve names only when this
        // server answers them.
        resolver_ =
            resolver_ &&
            QTest::qWaitFor([&] { return serverLog().contains("instance resolver on"); }, 2000);

        // odbcinst.ini names the FreeTDS driver library; odbc.ini defines the lumeda data source
        // on this run's port with TDS 7.4 and UTF-8, which isql opens by name.
        QFile inst(odbc_.filePath(QStringLiteral("odbcinst.ini")));
        QVERIFY(inst.open(QIODevice::WriteOnly));
        inst.write("[FreeTDS]\nDriver = " TDS_ODBC_DRIVER "\n");
        inst.close();
        QFile ini(odbc_.filePath(QStringLiteral("odbc.ini")));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[lumeda]\nDriver = FreeTDS\nServer = 127.0.0.1\nPort = %1\n"
                                 "Database = tds_db\nTDS_Version = 7.4\nClientCharset = UTF-8\n")
                      .arg(port_)
                      .toUtf8());
        ini.close();
    }

    // The server is stopped before the instance folder it serves is removed.
    void cleanupTestCase() {
        server_.terminate();
        server_.waitForFinished(20000);
        instance_.reset();
    }

    // ---- FreeTDS tsql

    void tsqlListsTheDatabases() {
        // Both names must appear, so the output has to hold more than one row.
        const Run r = tsql(byPort(), QStringLiteral("SELECT name FROM master.dbo.sysdatabases"));
        QVERIFY2(r.out.contains(QStringLiteral("master")) && r.out.contains("tds_db"),
                 qPrintable(r.out));
    }

    void tsqlResolvesTheInstanceName() {
        if (!resolver_)
            QSKIP("UDP port 1434 is taken on this machine");
        // Here tsql learns the port from the instance name, which needs this server's resolver on
        // 1434.
        const Run r = tsql({"-S", "127.0.0.1\\Lumeda", "-U", "sa", "-P", Password},
                           QStringLiteral("SELECT name FROM master.dbo.sysdatabases"));
        QVERIFY2(r.out.contains(QStringLiteral("tds_db")), qPrintable(r.out));
    }

    void tsqlLogonFailures_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("trustedOnly");
        QTest::addColumn<QString>("expected");
        QTest::newRow("wrong password") << "gresit" << false << "18456";
        QTest::newRow("trusted-only instance") << Password << true << "18452";
    }

    void tsqlLogonFailures() {
        QFETCH(QString, password);
        QFETCH(bool, trustedOnly);
        QFETCH(QString, expected);
        const auto info = dbs::instances::find(QStringLiteral("Lumeda"));
        if (trustedOnly)
            dbs::Catalog(info->folder).setLoginMode(dbs::instances::TrustedOnly);
        const Run r = tsql(byPort(QStringLiteral("sa"), password), QStringLiteral("SELECT 1"));
        // The mode is set back to Mixed before the check, because a failing QVERIFY returns at
        // once and would otherwise leave later tests on a trusted-only instance.
        dbs::Catalog(info->folder).setLoginMode(dbs::instances::Mixed);
        QVERIFY2(r.out.contains(expected), qPrintable(r.out));
    }

    void tsqlBatches_data() {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("several result sets")
            << "SELECT 11 AS a; SELECT N'doi' AS b; SELECT count(*) AS n FROM tds_db.dbo.produse"
            << QStringList{"11", "doi", "3"};
        QTest::newRow("an error with its number")
            << "SELECT * FROM tabela_lipsa" << QStringList{"Msg 208", "tabela_lipsa"};
        // The go line makes USE a batch of its own, so the unqualified produse in the next batch
        // resolves only if the database change lasts across batches.
        QTest::newRow("USE changes the database")
            << "USE tds_db\ngo\nSELECT nume FROM produse WHERE id = 2" << QStringList{"șnur"};
        // Letters outside Latin-1 check that text survives in both directions under tsql's
        // character set.
        QTest::newRow("diacritics")
            << "SELECT N'Țară ăîâșț ĂÎÂȘȚ' AS t" << QStringList{"Țară ăîâșț ĂÎÂȘȚ"};
    }

    void tsqlBatches() {
        QFETCH(QString, sql);
        QFETCH(QStringList, expected);
        const Run r = tsql(byPort(), sql);
        for (const QString& e : expected)
            QVERIFY2(r.out.contains(e), qPrintable(e + QStringLiteral(" not in:\n") + r.out));
    }

    // ---- FreeTDS ODBC

    void isqlThroughOdbc() {
        // -b reads the script from stdin without prompts, -c prints column names and -d| separates
        // fields with '|', the form the expected strings use; help and help produse list tables
        // and columns through ODBC's catalog calls.
        const Run r =
            run(QStringLiteral("isql"), {"-v", "lumeda", "sa", Password, "-b", "-c", "-d|"},
                "SELECT name FROM master.dbo.sysdatabases\n"
                "SELECT id, nume FROM produse WHERE id = 3\n"
                "help\n"
                "help produse\n",
                odbcEnvironment());
        // isql ends with a nonzero code when it cannot connect or a statement fails.
        QCOMPARE(r.exitCode, 0);
        for (const char* e :
             {"tds_db", "3|mărar", "tds_db|dbo|produse|TABLE", "produse|nume|-9|nvarchar|100|200"})
            QVERIFY2(r.out.contains(QString::fromUtf8(e)),
                     qPrintable(QString::fromUtf8(e) + QStringLiteral(" not in:\n") + r.out));
    }

    // Qt's ODBC driver asks for tables, columns and keys through the catalog procedures.
    void qtOdbcCatalog() {
        if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QODBC")))
            QSKIP("Qt's ODBC driver is not installed");
        // Qt's ODBC driver runs inside this process, so the variables go into its own environment
        // rather than a child's.
        qputenv("ODBCSYSINI", odbc_.path().toLocal8Bit());
        qputenv("ODBCINI", odbc_.filePath(QStringLiteral("odbc.ini")).toLocal8Bit());
        {
            // Every QSqlDatabase copy, model and query ends with this block, before
            // removeDatabase, which otherwise warns that the connection is still in use.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), "odbc");
            // Credentials in the connection string: the ODBC driver reads a braced password
            // (how Qt passes it) with its closing brace.
            db.setDatabaseName(QStringLiteral("DRIVER=" TDS_ODBC_DRIVER ";SERVER=127.0.0.1;PORT=%1;"
                                              "DATABASE=tds_db;TDS_Version=7.4;"
                                              "ClientCharset=UTF-8;UID=sa;PWD=%2")
                                   .arg(port_)
                                   .arg(Password));
            QVERIFY2(db.open(), qPrintable(db.lastError().text() + u'\n' + serverLog()));
            QVERIFY(db.tables().contains(QStringLiteral("produse")));
            // record() and primaryIndex() make the driver describe the table's three columns and
            // its one key column.
            const QSqlRecord record = db.record(QStringLiteral("produse"));
            QVERIFY2(record.count() == 3, qPrintable(serverLog()));
            QCOMPARE(record.fieldName(1), QStringLiteral("nume"));
            const QSqlIndex key = db.primaryIndex(QStringLiteral("produse"));
            QCOMPARE(key.count(), 1);
            QCOMPARE(key.fieldName(0), QStringLiteral("id"));
            // A table model reads through a scrollable (server) cursor.
            QSqlTableModel model(nullptr, db);
            model.setTable(QStringLiteral("produse"));
            // Sorting on id fixes the row order: index 0 is id 1 (unu) and index 2 is id 3
            // (mărar).
            model.setSort(0, Qt::AscendingOrder);
            QVERIFY2(model.select(), qPrintable(model.lastError().text() + u'\n' + serverLog()));
            QCOMPARE(model.rowCount(), 3);
            QCOMPARE(model.data(model.index(2, 1)).toString(), QStringLiteral("mărar"));
            QCOMPARE(model.data(model.index(0, 1)).toString(), QStringLiteral("unu"));
            // A scrollable query reads through a server cursor too: its statement's errors
            // reach the client, and a text of unknown length keeps its letters.
            QSqlQuery scroll(db);
            // Each statement must fail, and the server's number paired with it must come back as
            // the native error code.
            for (const auto& [statement, number] :
                 {std::pair{"SELECT 1/0", "8134"}, std::pair{"RAISERROR('oprit', 16, 1)", "50000"},
                  std::pair{"SELECT CAST('x' AS int)", "245"}}) {
                QVERIFY2(!scroll.exec(QString::fromLatin1(statement)), statement);
                QCOMPARE(scroll.lastError().nativeErrorCode(), QString::fromLatin1(number));
            }
            QVERIFY2(scroll.exec(QStringLiteral("SELECT N'îășț' AS t, N'mărar' AS u")),
                     qPrintable(scroll.lastError().text()));
            QVERIFY(scroll.next());
            QCOMPARE(scroll.value(0).toString(), QStringLiteral("îășț"));
            QCOMPARE(scroll.value(1).toString(), QStringLiteral("mărar"));
            // A prepared statement with parameters, run twice.
            QSqlQuery q(db);
            // Forward only: a scrollable prepared statement would need its result's columns
            // described at prepare time, which the server does not do.
            q.setForwardOnly(true);
            QVERIFY(q.prepare(QStringLiteral("SELECT nume FROM produse WHERE id = ?")));
            // A new bound value before each exec reuses the one prepared statement for ids 1 and
            // 2.
            for (const auto& [id, name] : {std::pair{1, "unu"}, std::pair{2, "șnur"}}) {
                q.addBindValue(id);
                QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
                QVERIFY2(q.next(), qPrintable(serverLog().right(700)));
                QCOMPARE(q.value(0).toString(), QString::fromUtf8(name));
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("odbc"));
    }

    // ---- tedious

    void tediousLogon_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("instance");
        QTest::addColumn<QString>("expected");
        // An empty instance connects by port; a named one needs the resolver, hence the skip in
        // tediousLogon.
        QTest::newRow("right password") << Password << ""
                                        << R"("ok":true)";
        QTest::newRow("wrong password") << "gresit"
                                        << ""
                                        << R"("error":18456)";
        QTest::newRow("by instance name") << Password << "Lumeda"
                                          << R"("ok":true)";
    }

    void tediousLogon() {
        QFETCH(QString, password);
        QFETCH(QString, instance);
        QFETCH(QString, expected);
        if (!instance.isEmpty() && !resolver_)
            QSKIP("UDP port 1434 is taken on this machine");
        QMap<QString, QString> env{{"TDS_PASSWORD", password}};
        if (!instance.isEmpty())
            env.insert(QStringLiteral("TDS_INSTANCE"), instance);
        const Run r = node(QStringLiteral("logon"), env);
        QVERIFY2(r.out.contains(expected), qPrintable(r.out));
    }

    void tediousScenarios_data() {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("expected");
        // Each expected text is matched literally in the output, so the script's key order and
        // spacing matter.
        QTest::newRow("several result sets") << "resultSets"
                                             << R"({"sets":[[{"a":1}],[{"b":"doi","c":3}]]})";
        QTest::newRow("an error with its number") << "error"
                                                  << R"("error":208)";
        QTest::newRow("USE") << "use"
                             << R"({"changes":["tds_db"],"rows":3})";
        QTest::newRow("transaction by the driver's API") << "transaction"
                                                         << R"({"ids":[1001]})";
        QTest::newRow("prepared statement")
            << "prepared"
            << R"({"results":[[[1,"unu"]],[[3,"mărar"]],[[2,"șnur"]]]})";
        // 50005000 is 10000 × 10001 / 2, the sum of 1 to 10000.
        QTest::newRow("10,000 rows") << "manyRows"
                                     << R"({"count":10000,"sum":50005000})";
        QTest::newRow("diacritics") << "diacritics"
                                    << R"({"same":[true,true],"found":[2001,2002]})";
        QTest::newRow("two clients at once") << "twoClients"
                                             << R"({"inserted":[1,1],"seen":[2,2]})";
    }

    void tediousScenarios() {
        QFETCH(QString, scenario);
        QFETCH(QString, expected);
        const Run r = node(scenario);
        QVERIFY2(r.out.contains(expected), qPrintable(r.out));
    }

    // The cancelled request must end with ECANCEL, the usable flag must be true, and the whole
    // cancel must take less than 20 seconds.
    void tediousCancelsALongBatch() {
        const QJsonObject o = nodeJson(QStringLiteral("cancel"));
        QCOMPARE(o.value("error").toString(), QStringLiteral("ECANCEL"));
        QVERIFY(o.value("usable").toBool());
        QVERIFY(o.value("ms").toInt() < 20000);
    }

    void tediousPrint() {
        // Only the last message is compared, so informational messages the server sends earlier do
        // not matter.
        const QJsonObject o = nodeJson(QStringLiteral("print"));
        const QJsonArray messages = o.value("messages").toArray();
        QVERIFY(!messages.isEmpty());
        QCOMPARE(messages.last().toObject().value("message").toString(), QStringLiteral("Salut"));
    }

    // 42 is 2 × 21 through p_dublu's SET @y = @x * 2, and 3 is its RETURN value.
    void tediousOutputParameter() {
        const QJsonObject o = nodeJson(QStringLiteral("procedure"));
        QCOMPARE(o.value("outputs").toObject().value("y").toInt(), 42);
        QCOMPARE(o.value("status").toInt(), 3);
    }

    // ---- load

    void fiftyClientsShortTransactions() {
        // 50 clients × 4 rounds must give 200 rows with no error; errorCount defaults to -1 when
        // absent, so a missing key fails.
        const QJsonObject o =
            nodeJson(QStringLiteral("load"), {{"LOAD_CLIENTS", "50"}, {"LOAD_ROUNDS", "4"}});
        QVERIFY2(o.value("errorCount").toInt(-1) == 0, qPrintable(QJsonDocument(o).toJson()));
        QCOMPARE(o.value("rows").toInt(), 200);
        QCOMPARE(o.value("total").toInt(), 200);
    }

    void droppedClientRollsBack() {
        const QJsonObject o = nodeJson(QStringLiteral("drop"));
        QCOMPARE(o.value("inserted").toInt(), 1);
        QCOMPARE(o.value("rows").toInt(), 1);
    }
};

QTEST_GUILESS_MAIN(TdsClients)
#include "tst_tdsclients.moc"
