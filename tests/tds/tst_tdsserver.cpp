// The listener serving a temporary instance, driven by a bare client: logons and their
// refusals, the limits, hostile packets, cancel, and transactions left open by clients that
// go away.
#include "server/catalog.h"
#include "server/instances.h"
#include "server/session.h"
#include "server/tds/listener.h"
#include "tests/support/tempinstance.h"
#include "tests/tds/tdsclient.h"

#include <QtTest>
#include <memory>

using namespace tdstest;

namespace {

const QString Password = QStringLiteral("pelmarind");

// Opens an in-process Session by instance name instead of going through the listener, so checks
// read the database apart from the TDS path under test.
std::unique_ptr<dbs::Session> sa(const QString& database = QStringLiteral("tds_db")) {
    return dbs::Session::connect(
        {QStringLiteral("(local)\\Lumeda"), QStringLiteral("sa"), Password, false, database});
}

// Returns the first value of the first row of the first result set; value() turns a missing set,
// row or cell into 0.
qlonglong countOf(const QString& where) {
    const dbs::Outcome out =
        sa()->execute(QStringLiteral("SELECT count(*) FROM miscari WHERE ") + where);
    return out.resultSets.value(0).rows.value(0).value(0).toLongLong();
}

// Waits (bounded) until the listener has no session left.
bool drained(const tds::Listener& l) {
    // Waits at most 200 × 25 ms, about 5 seconds.
    for (int i = 0; i < 200 && l.sessions() > 0; ++i)
        QTest::qWait(25);
    return l.sessions() == 0;
}

} // namespace

class TdsServer : public QObject {
    Q_OBJECT

    std::unique_ptr<TempInstance> instance_;
    std::unique_ptr<tds::Listener> listener_;

    // Sets the instance and port 0, so the system picks a free port that port() then reports. A
    // new listener replaces any earlier one, and cleanup() drops it after each test. A start
    // failure ends the whole run through qFatal.
    tds::Listener& listen(tds::ListenerOptions options = {}) {
        options.instance = QStringLiteral("Lumeda");
        options.port = 0;
        listener_ = std::make_unique<tds::Listener>(options);
        QString error;
        if (!listener_->start(&error))
            qFatal("listener: %s", qPrintable(error));
        return *listener_;
    }

    quint16 port() const { return listener_->port(); }

private slots:
    void initTestCase() {
        instance_ = std::make_unique<TempInstance>();
        instance_->exec(QStringLiteral("CREATE DATABASE tds_db"));
        instance_->exec(
            QStringLiteral("CREATE TABLE miscari (id int PRIMARY KEY, nota nvarchar(40))"),
            QStringLiteral("tds_db"));
        // zece holds ids 1 to 10 for the cursor fetches; miscari starts empty for the transaction
        // tests.
        instance_->exec(QStringLiteral("CREATE TABLE zece (id int PRIMARY KEY)"),
                        QStringLiteral("tds_db"));
        instance_->exec(QStringLiteral("INSERT INTO zece VALUES (1), (2), (3), (4), (5), (6), (7), "
                                       "(8), (9), (10)"),
                        QStringLiteral("tds_db"));
    }

    void cleanup() { listener_.reset(); }

    void cleanupTestCase() { instance_.reset(); }

    void logons_data() {
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("database");
        QTest::addColumn<int>("error");
        QTest::newRow("right password") << "sa" << Password << "" << 0;
        QTest::newRow("right password, own database") << "sa" << Password << "tds_db" << 0;
        QTest::newRow("wrong password") << "sa"
                                        << "gresit"
                                        << "" << 18456;
        QTest::newRow("unknown login") << "nimeni" << Password << "" << 18456;
        QTest::newRow("unknown database") << "sa" << Password << "nu_exista" << 4060;
    }

    void logons() {
        QFETCH(QString, login);
        QFETCH(QString, password);
        QFETCH(QString, database);
        QFETCH(int, error);
        listen();
        Client c;
        QVERIFY(c.connect(port()));
        // Asks for 8192-byte packets; an acknowledged logon switches the client to them, so the
        // SELECT below travels at the agreed size.
        const Answer a = c.logon(login, password, database, 8192);
        QCOMPARE(a.loginAck, error == 0);
        // A refused logon must carry exactly the row's error number and no acknowledgement.
        QCOMPARE(a.errors, error ? QList<int>{error} : QList<int>{});
        if (error == 0) {
            QVERIFY(a.envChanges.contains(1)); // database
            QVERIFY(a.envChanges.contains(4)); // packet size
            QVERIFY(a.envChanges.contains(7)); // collation
            // The agreed packet size carries a batch's answer.
            const Answer b = c.batch(QStringLiteral("SELECT 1"));
            QVERIFY(b.complete);
            QCOMPARE(b.resultSets.size(), 1);
        } else {
            // A refusal must also close the connection.
            QVERIFY(c.closedByServer());
        }
    }

    void trustedOnlyRefusesServerLogins() {
        listen();
        {
            Client c;
            // The integrated flag with empty credentials is refused before the login mode is
            // changed.
            QVERIFY(c.connect(port()));
            // Operating-system logons over the network are not offered.
            QCOMPARE(c.logon(QString(), QString(), QString(), 4096, true).errors,
                     QList<int>{18452});
        }
        const auto info = dbs::instances::find(QStringLiteral("Lumeda"));
        dbs::Catalog(info->folder).setLoginMode(dbs::instances::TrustedOnly);
        Client c;
        QVERIFY(c.connect(port()));
        const Answer a = c.logon(QStringLiteral("sa"), Password);
        // The mode is set back before the check, so a failure does not leave later tests
        // trusted-only.
        dbs::Catalog(info->folder).setLoginMode(dbs::instances::Mixed);
        QCOMPARE(a.errors, QList<int>{18452});
    }

    void connectionsAreLimited() {
        tds::ListenerOptions o;
        o.maxConnections = 2;
        listen(o);
        Client a, b, c;
        // Both allowed slots are taken by clients that are logged on.
        for (Client* x : {&a, &b})
            QVERIFY(x->connect(port()) && x->logon(QStringLiteral("sa"), Password).loginAck);
        QVERIFY(c.connect(port()));
        // The third TCP connect is still accepted; the limit shows up as error 17809 in the login
        // answer.
        QCOMPARE(c.logon(QStringLiteral("sa"), Password).errors, QList<int>{17809});
        a.close();
        // The listener must see a's close before d connects, or d could still hit the limit.
        QVERIFY(QTest::qWaitFor([&] { return listener_->sessions() == 1; }, 5000));
        Client d;
        QVERIFY(d.connect(port()) && d.logon(QStringLiteral("sa"), Password).loginAck);
    }

    void slowLogonsAreDropped() {
        tds::ListenerOptions o;
        o.logonTimeoutMs = 300;
        listen(o);
        Client silent, partial;
        QVERIFY(silent.connect(port()));
        QVERIFY(partial.connect(port()));
        // The 9 bytes (8-byte header and 1-byte payload) are cut to 5, ending inside the header,
        // so the pre-login never completes.
        partial.sendRaw(packet(tds::PreLogin, 0x01, QByteArray(1, char(0xFF))).left(5));
        // 5 seconds leaves a margin over the 300 ms limit.
        QVERIFY(silent.closedByServer(5000));
        QVERIFY(partial.closedByServer(5000));
    }

    void failedLogonsAreSlowedDown() {
        tds::ListenerOptions o;
        o.failedLogonDelayMs = 100;
        o.failedLogonDelayMaxMs = 400;
        // The listener is never started: failedLogon and succeededLogon are called directly and
        // return the delay for an address.
        tds::Listener l(o);
        const QString a = QStringLiteral("10.0.0.1"), b = QStringLiteral("10.0.0.2");
        QList<int> delays;
        for (int i = 0; i < 5; ++i)
            delays.append(l.failedLogon(a));
        // The first failure costs nothing, then the delay starts at 100 and doubles each time up
        // to the 400 cap.
        QCOMPARE(delays, (QList<int>{0, 100, 200, 400, 400}));
        QCOMPARE(l.failedLogon(b), 0); // another address is not slowed
        l.succeededLogon(a);
        QCOMPARE(l.failedLogon(a), 0);
    }

    // Each hostile request ends its own connection; a client already logged on goes on.
    void hostileRequestsEndOnlyTheirConnection_data() {
        QTest::addColumn<bool>("afterLogon");
        QTest::addColumn<QByteArray>("bytes");
        // packet() writes length 10 (8 + 2); setting the low length byte to 3 claims a packet
        // shorter than its header.
        QByteArray tiny = packet(tds::SqlBatch, 0x01, "ab");
        tiny[3] = 3;
        QByteArray login = login7(QStringLiteral("sa"), Password, {});
        // 36 bytes of fixed fields come before login7's offset-and-length pairs, so this byte
        // falls inside that table.
        login[36 + 6] = char(0x7F); // the password's length far past the record
        // The headers block, then 0xFFFF where a name length goes, followed by a 16-bit number and
        // zero flags instead of a name.
        QByteArray rpc = batchPayload(QString());
        put16(rpc, 0xFFFF);
        put16(rpc, 10);
        put16(rpc, 0);
        rpc.append(char(0)).append(char(0)).append(char(0xE7)); // a parameter cut short
        QTest::newRow("header length below its size") << false << tiny;
        QTest::newRow("login with a field outside") << false << packet(tds::Login7, 0x01, login);
        QTest::newRow("a batch before the login")
            << false << packet(tds::SqlBatch, 0x01, batchPayload("SELECT 1"));
        // 5000 payload bytes in one packet exceed the 4096 the logon agreed.
        QTest::newRow("packet over the agreed size")
            << true << packet(tds::SqlBatch, 0x01, QByteArray(5000, 'x'));
        QTest::newRow("call cut short") << true << packet(tds::RpcRequest, 0x01, rpc);
        QTest::newRow("unknown request type") << true << packet(0x55, 0x01, "zz");
        // One extra byte makes the UTF-16 text an odd number of bytes.
        QTest::newRow("batch of an odd length")
            << true << packet(tds::SqlBatch, 0x01, batchPayload("SELECT 1") + 'x');
        QTest::newRow("login again")
            << true << packet(tds::Login7, 0x01, login7("sa", Password, {}));
    }

    void hostileRequestsEndOnlyTheirConnection() {
        QFETCH(bool, afterLogon);
        QFETCH(QByteArray, bytes);
        listen();
        Client good, bad;
        // good logs on first and must still answer after bad is closed, which shows the failure
        // stayed on bad's connection.
        QVERIFY(good.connect(port()) && good.logon(QStringLiteral("sa"), Password).loginAck);
        QVERIFY(bad.connect(port()));
        if (afterLogon)
            QVERIFY(bad.logon(QStringLiteral("sa"), Password).loginAck);
        bad.sendRaw(bytes);
        QVERIFY(bad.closedByServer(5000));
        const Answer a = good.batch(QStringLiteral("SELECT 2"));
        QVERIFY(a.complete);
        QCOMPARE(a.resultSets.value(0).value(0).value(0).toInt(), 2);
    }

    // The catalog procedures answer in their documented shapes: the number of columns, and
    // the telling values of the first row.
    void catalogProcedures_data() {
        QTest::addColumn<QString>("batch");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("rows");
        // first lists only the leading values to check; columns counts every column of the first
        // row.
        QTest::addColumn<QVariantList>("first");
        QTest::newRow("tables") << "exec sp_tables N'mis%', NULL, NULL, N'''TABLE'''" << 5 << 1
                                << QVariantList{"tds_db", "dbo", "miscari", "TABLE"};
        QTest::newRow("tables, views only")
            << "exec sp_tables NULL, NULL, NULL, N'''VIEW'''" << 5 << 0 << QVariantList{};
        QTest::newRow("columns") << "exec sp_columns @table_name = N'miscari', @ODBCVer = 3" << 19
                                 << 2
                                 << QVariantList{"tds_db", "dbo", "miscari", "id", 4, "int", 10};
        QTest::newRow("one column")
            << "sp_columns N'miscari', NULL, NULL, N'nota'" << 19 << 1
            << QVariantList{"tds_db", "dbo", "miscari", "nota", -9, "nvarchar", 40, 80};
        QTest::newRow("primary key") << "exec sp_pkeys N'miscari'" << 6 << 1
                                     << QVariantList{"tds_db", "dbo", "miscari", "id", 1};
        QTest::newRow("statistics") << "exec sp_statistics N'miscari'" << 13 << 2
                                    << QVariantList{"tds_db", "dbo", "miscari"};
        QTest::newRow("row identifier")
            << "exec sp_special_columns N'miscari'" << 8 << 1 << QVariantList{1, "id", 4, "int"};
        QTest::newRow("server attribute")
            << "exec sp_server_info 2" << 3 << 1 << QVariantList{2, "DBMS_VER"};
        QTest::newRow("unknown table") << "exec sp_columns N'nimic'" << 19 << 0 << QVariantList{};
    }

    void catalogProcedures() {
        QFETCH(QString, batch);
        QFETCH(int, columns);
        QFETCH(int, rows);
        QFETCH(QVariantList, first);
        listen();
        Client c;
        QVERIFY(c.connect(port()) && c.logon(QStringLiteral("sa"), Password, "tds_db").loginAck);
        const Answer a = c.batch(batch);
        QVERIFY(a.errors.isEmpty());
        QCOMPARE(a.resultSets.size(), 1);
        const QList<QVariantList>& set = a.resultSets[0];
        QCOMPARE(set.size(), rows);
        if (rows == 0)
            return;
        QCOMPARE(set[0].size(), columns);
        // The values are compared as strings, so the integer 4 and the text "4" match whatever the
        // column's type.
        for (qsizetype i = 0; i < first.size(); ++i)
            QCOMPARE(set[0][i].toString(), first[i].toString());
    }

    // A static cursor: each sequence of fetches (type, row number, rows) ends on these rows.
    void cursorFetches_data() {
        QTest::addColumn<QList<QList<int>>>("fetches");
        QTest::addColumn<QList<int>>("ids");
        // Each triple is fetch type, row number and row count; by the row names, 1 is first, 2
        // next, 4 previous, 8 last, 16 absolute, 32 relative and 128 refresh.
        QTest::newRow("first") << QList<QList<int>>{{1, 0, 3}} << QList<int>{1, 2, 3};
        QTest::newRow("next after first")
            << QList<QList<int>>{{1, 0, 3}, {2, 0, 3}} << QList<int>{4, 5, 6};
        QTest::newRow("next from the start") << QList<QList<int>>{{2, 0, 2}} << QList<int>{1, 2};
        QTest::newRow("last") << QList<QList<int>>{{8, 0, 2}} << QList<int>{9, 10};
        QTest::newRow("absolute") << QList<QList<int>>{{16, 4, 2}} << QList<int>{4, 5};
        QTest::newRow("absolute from the end")
            << QList<QList<int>>{{16, -2, 2}} << QList<int>{9, 10};
        // After the first fetch reads rows 1 to 3, relative 2 moves to row 3 and reads rows 3 and
        // 4.
        QTest::newRow("relative") << QList<QList<int>>{{1, 0, 3}, {32, 2, 2}} << QList<int>{3, 4};
        QTest::newRow("previous") << QList<QList<int>>{{1, 0, 2}, {2, 0, 2}, {4, 0, 2}}
                                  << QList<int>{1, 2};
        // Absolute 9 reads rows 9 and 10 of the ten; the next fetch finds no rows, so the last set
        // is empty.
        QTest::newRow("past the end") << QList<QList<int>>{{16, 9, 2}, {2, 0, 2}} << QList<int>{};
        QTest::newRow("refresh") << QList<QList<int>>{{16, 5, 1}, {128, 0, 1}} << QList<int>{5};
    }

    void cursorFetches() {
        QFETCH(QList<QList<int>>, fetches);
        QFETCH(QList<int>, ids);
        listen();
        Client c;
        QVERIFY(c.connect(port()) && c.logon(QStringLiteral("sa"), Password, "tds_db").loginAck);
        // Arguments go by position: a null handle, the statement, 8, 1 and a null row count.
        // Indices 0, 2, 3 and 4 are outputs, so four return values come back, with the handle
        // first and the row count last.
        c.send(tds::RpcRequest,
               rpcPayload(QStringLiteral("sp_cursoropen"),
                          {QVariant(), QStringLiteral("SELECT id FROM zece ORDER BY id"), 8, 1,
                           QVariant()},
                          {0, 2, 3, 4}));
        const Answer opened = readTokens(c.receive());
        QVERIFY(opened.errors.isEmpty());
        QCOMPARE(opened.returnValues.size(), 4);
        QCOMPARE(opened.returnValues[3].toInt(), 10); // rows of the cursor
        const int cursor = opened.returnValues[0].toInt();
        QList<int> seen;
        for (const QList<int>& f : fetches) {
            c.send(tds::RpcRequest,
                   rpcPayload(QStringLiteral("sp_cursorfetch"), {cursor, f[0], f[1], f[2]}));
            const Answer a = readTokens(c.receive());
            QVERIFY(a.errors.isEmpty());
            QCOMPARE(a.resultSets.size(), 1);
            // Only the rows of the last fetch are kept for the comparison.
            seen.clear();
            for (const QVariantList& row : a.resultSets[0])
                seen.append(row.value(0).toInt());
        }
        QCOMPARE(seen, ids);
        c.send(tds::RpcRequest, rpcPayload(QStringLiteral("sp_cursorclose"), {cursor}));
        QVERIFY(readTokens(c.receive()).errors.isEmpty());
        // A fetch on the closed handle must be refused with error 16916.
        c.send(tds::RpcRequest, rpcPayload(QStringLiteral("sp_cursorfetch"), {cursor, 2, 0, 1}));
        QCOMPARE(readTokens(c.receive()).errors, QList<int>{16916});
    }

    // A hostile request behind a queue full of pipelined ones still ends the connection and
    // frees its session.
    void hostileRequestAfterPipelinedOnes() {
        listen();
        Client c;
        QVERIFY(c.connect(port()) && c.logon(QStringLiteral("sa"), Password).loginAck);
        // The unknown type 0x55 comes first and 60 valid batches follow, all in one send, so they
        // queue behind the bad request.
        QByteArray bytes = packet(0x55, 0x01, "zz");
        for (int i = 0; i < 60; ++i)
            bytes += packet(tds::SqlBatch, 0x01, batchPayload(QStringLiteral("SELECT 1")));
        c.sendRaw(bytes);
        QVERIFY(c.closedByServer(5000));
        // The session must be released, not only the socket closed.
        QVERIFY(drained(*listener_));
    }

    void attentionCancelsALongBatch() {
        listen();
        Client c;
        QVERIFY(c.connect(port()) && c.logon(QStringLiteral("sa"), Password).loginAck);
        // A recursive count to 2,000,000,000 that does not finish within the test; the 200 ms wait
        // lets it start before the attention.
        c.send(tds::SqlBatch,
               batchPayload(QStringLiteral("WITH c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
                                           "WHERE x < 2000000000) SELECT count(*) FROM c")));
        QTest::qWait(200);
        c.send(tds::Attention, {});
        // Whatever the batch sent first, an acknowledged attention ends the exchange.
        bool acknowledged = false;
        // The batch may send answers before the acknowledgement, so up to three answers are read,
        // each with 15 seconds to arrive.
        for (int i = 0; i < 3 && !acknowledged; ++i) {
            const QByteArray payload = c.receive(15000);
            QVERIFY(!payload.isEmpty());
            acknowledged = readTokens(payload).attentionAck();
        }
        QVERIFY(acknowledged);
        // The same connection must still run a batch after the cancel.
        const Answer a = c.batch(QStringLiteral("SELECT 3"));
        QCOMPARE(a.resultSets.value(0).value(0).value(0).toInt(), 3);
    }

    // A transaction left open rolls back whether the client goes away or the listener stops.
    void openTransactionsRollBack_data() {
        QTest::addColumn<bool>("stopListener");
        QTest::newRow("client drops") << false;
        QTest::newRow("listener stops") << true;
    }

    void openTransactionsRollBack() {
        QFETCH(bool, stopListener);
        listen();
        // Each row uses its own id, so neither row's insert can affect the other's count.
        const int id = stopListener ? 20 : 10;
        Client c;
        QVERIFY(c.connect(port()) && c.logon(QStringLiteral("sa"), Password, "tds_db").loginAck);
        const Answer begun =
            c.batch(QStringLiteral("BEGIN TRANSACTION; INSERT INTO miscari VALUES (%1, N'deschis')")
                        .arg(id));
        QVERIFY(begun.errors.isEmpty());
        QVERIFY(begun.envChanges.contains(8)); // the transaction and its descriptor
        if (stopListener)
            listener_->stop();
        else
            c.close();
        // Rollback is checked only after every session has ended, through the in-process session.
        QVERIFY(drained(*listener_));
        QCOMPARE(countOf(QStringLiteral("id = %1").arg(id)), 0);
        // A committed one stays.
        if (!stopListener) {
            // A second client commits id 11, which must then be counted once.
            Client d;
            QVERIFY(d.connect(port()) &&
                    d.logon(QStringLiteral("sa"), Password, "tds_db").loginAck);
            const Answer a =
                d.batch(QStringLiteral("BEGIN TRANSACTION; INSERT INTO miscari VALUES (11, N'x')"));
            QVERIFY(a.envChanges.contains(8));
            // The answer to COMMIT must carry change type 9.
            QVERIFY(d.batch(QStringLiteral("COMMIT")).envChanges.contains(9));
            QCOMPARE(countOf(QStringLiteral("id = 11")), 1);
        }
    }
};

QTEST_GUILESS_MAIN(TdsServer)
#include "tst_tdsserver.moc"
