// Server management against a temporary instance: names, existence without letter case,
// creating and dropping databases with their files, backup and restore with relocation and
// replace, the login mode, and errors that keep the server's number and text.
#include "common/names.h"
#include "common/servermanager.h"
#include "tests/support/tempinstance.h"
#include <QFile>
#include <QTest>

using srv::ServerError;
using srv::ServerManager;

namespace {

// Returns the number of the ServerError the action throws and copies its description into text
// when given. -1 means nothing was thrown. A row expecting 0 therefore still tells an error from
// success, while other exception types propagate.
int errorNumberOf(const std::function<void()>& action, QString* text = nullptr) {
    try {
        action();
    } catch (const ServerError& e) {
        if (text)
            *text = e.description();
        return e.number();
    }
    return -1;
}

} // namespace

class TstServerManager : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void listsAndFindsDatabasesWithoutLetterCase();
    void createsAndDropsWithFiles();
    void backsUpAndRestoresWithRelocationAndReplace();
    void backupReplacesTheFileContents();
    void errorsKeepNumberAndText_data();
    void errorsKeepNumberAndText();
    void loginFailuresAndLoginMode();
    void managersAreIndependent();

private:
    // Connects with the setup login to the default server.
    void connectSa(ServerManager& manager) {
        manager.connect(names::DefaultServer, names::SetupLogin, names::SetupPassword);
    }
    // Pairs a logical file name with a file of the given name in the instance's "files" folder.
    srv::DatabaseFile file(const QString& logical, const QString& name) {
        return {logical, instance_->folder("files") + "/" + name};
    }
    // One instance is shared by every slot and created once in initTestCase. Databases a slot
    // leaves behind stay visible to later slots, so each slot uses its own names.
    std::unique_ptr<TempInstance> instance_;
};

void TstServerManager::initTestCase() {
    instance_ = std::make_unique<TempInstance>();
}

void TstServerManager::listsAndFindsDatabasesWithoutLetterCase() {
    ServerManager manager;
    connectSa(manager);
    QVERIFY(manager.isConnected());
    manager.createDatabase("Alfa_2004", file("Societate_Dat", "Alfa_2004.mdf"),
                           file("Societate_Log", "Alfa_2004.ldf"));

    // databaseNames must match the instance's own list exactly.
    QCOMPARE(manager.databaseNames(), instance_->databases());
    QVERIFY(manager.databaseNames().contains("Alfa_2004"));
    // hasDatabase ignores letter case, while database() looks up "alfa_2004" and still reports the
    // name and data file as created.
    QVERIFY(manager.hasDatabase("ALFA_2004"));
    QVERIFY(manager.hasDatabase("master"));
    QVERIFY(!manager.hasDatabase("Alfa_2005"));

    const auto info = manager.database("alfa_2004");
    QVERIFY(info.has_value());
    QCOMPARE(info->name, QStringLiteral("Alfa_2004"));
    QCOMPARE(info->dataFile, instance_->folder("files") + "/Alfa_2004.mdf");
    QVERIFY(!manager.database("beta").has_value());
    // Dropped so later slots do not see it.
    manager.dropDatabase("Alfa_2004");
}

void TstServerManager::createsAndDropsWithFiles() {
    ServerManager manager;
    connectSa(manager);
    const auto data = file("Beta_dat", "Beta 2004.mdf");
    const auto log = file("Beta_log", "Beta 2004.ldf");
    // The database and file names contain a blank, so they must be quoted when sent.
    manager.createDatabase("Beta 2004", data, log);
    QVERIFY(QFile::exists(data.path));
    QVERIFY(QFile::exists(log.path));

    // Dropping by a differently cased name removes the database and deletes both of its files.
    manager.dropDatabase("BETA 2004");
    QVERIFY(!manager.hasDatabase("Beta 2004"));
    QVERIFY(!QFile::exists(data.path));
    QVERIFY(!QFile::exists(log.path));
}

void TstServerManager::backsUpAndRestoresWithRelocationAndReplace() {
    ServerManager manager;
    connectSa(manager);
    manager.createDatabase("Gama_2004", file("Societate_Dat", "g.mdf"),
                           file("Societate_Log", "g.ldf"));
    instance_->exec("CREATE TABLE An (An int); INSERT INTO An (An) VALUES (2004)", "Gama_2004");
    // The archive name contains an apostrophe, which the backup statement has to quote.
    const QString archive = instance_->folder("archives") + "/it's here";
    manager.backupDatabase("Gama_2004", archive);
    QVERIFY(QFile::exists(archive));

    // Into a new database, files relocated; a logical name moved twice ends at its last target.
    const QString data = instance_->folder("d") + "/Gama_2005.mdf";
    const QString log = instance_->folder("l") + "/Gama_2005.ldf";
    // The move list holds "[logical],[path]" pairs. Societate_Dat appears twice, the later target
    // wins, and /nowhere/x.mdf is never used.
    manager.restoreDatabase("Gama_2005", archive,
                            "[Societate_Dat],[/nowhere/x.mdf],[Societate_Dat],[" + data +
                                "],[Societate_Log],[" + log + "]",
                            false);
    QVERIFY(QFile::exists(data) && QFile::exists(log));
    QCOMPARE(manager.database("gama_2005")->dataFile, data);
    // The row written before the backup must survive in the restored copy.
    QCOMPARE(instance_->scalar("SELECT An FROM An", "Gama_2005").toInt(), 2004);

    // Over an existing database of another origin only with replace.
    manager.createDatabase("Delta", file("Delta_dat", "delta.mdf"), file("Delta_log", "delta.ldf"));
    const QString moves = "[Societate_Dat],[" + instance_->folder("files") +
                          "/delta.mdf],[Societate_Log],[" + instance_->folder("files") +
                          "/delta.ldf]";
    // Delta already exists, so a restore without replace must fail with 3154. The following call
    // with replace overwrites Delta and its files.
    QCOMPARE(errorNumberOf([&] { manager.restoreDatabase("Delta", archive, moves, false); }), 3154);
    manager.restoreDatabase("Delta", archive, moves, true);
    QCOMPARE(instance_->scalar("SELECT An FROM An", "Delta").toInt(), 2004);
}

void TstServerManager::backupReplacesTheFileContents() {
    // A file left by an earlier backup never holds more than the backup just made.
    ServerManager manager;
    connectSa(manager);
    manager.createDatabase("Eps_1", file("E1_dat", "e1.mdf"), file("E1_log", "e1.ldf"));
    manager.createDatabase("Eps_2", file("E2_dat", "e2.mdf"), file("E2_log", "e2.ldf"));
    instance_->exec("CREATE TABLE T (v int); INSERT INTO T (v) VALUES (2)", "Eps_2");
    const QString archive = instance_->folder("archives") + "/bsd";
    manager.backupDatabase("Eps_1", archive);
    // The second backup into the same file must replace the first. HEADERONLY lists a single
    // backup set, and the restore below uses Eps_2's logical names and finds its row.
    manager.backupDatabase("Eps_2", archive);
    QCOMPARE(instance_->rows("RESTORE HEADERONLY FROM DISK = " + srv::quoteString(archive)).size(),
             1);
    manager.restoreDatabase("Eps_3", archive,
                            "[E2_dat],[" + instance_->folder("files") + "/e3.mdf],[E2_log],[" +
                                instance_->folder("files") + "/e3.ldf]",
                            true);
    QCOMPARE(instance_->scalar("SELECT v FROM T", "Eps_3").toInt(), 2);
}

// Each row names an action, the expected error number and a substring of its description.
void TstServerManager::errorsKeepNumberAndText_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("text");
    QTest::newRow("create existing") << "create" << 1801 << "already exists";
    QTest::newRow("drop unknown") << "drop" << 3701 << "Nimeni";
    QTest::newRow("backup unknown") << "backup" << 911 << "Nimeni";
    QTest::newRow("restore missing file") << "restore" << 3201 << "missing";
    // Three bracketed items cannot form name/path pairs, so the manager rejects the list with
    // number 0 and quotes it in the text.
    QTest::newRow("malformed list, nothing sent") << "list" << 0 << "[a],[b],[c]";
    QTest::newRow("statement refused") << "execute" << 2812 << "sp_nimic";
}

void TstServerManager::errorsKeepNumberAndText() {
    QFETCH(QString, what);
    QFETCH(int, number);
    QFETCH(QString, text);
    ServerManager manager;
    connectSa(manager);
    QString description;
    const int got = errorNumberOf(
        [&] {
            // "create" targets master, which always exists on the server.
            if (what == "create")
                manager.createDatabase("master", file("m_dat", "m.mdf"), file("m_log", "m.ldf"));
            else if (what == "drop")
                manager.dropDatabase("Nimeni");
            else if (what == "backup")
                manager.backupDatabase("Nimeni", instance_->folder("archives") + "/n");
            else if (what == "restore")
                manager.restoreDatabase("Nimeni", instance_->folder("archives") + "/missing", {},
                                        true);
            else if (what == "list")
                manager.restoreDatabase("Nimeni", instance_->folder("archives") + "/n",
                                        "[a],[b],[c]", true);
            else
                manager.executeImmediate("exec sp_nimic");
        },
        &description);
    QCOMPARE(got, number);
    QVERIFY2(description.contains(text), qPrintable(description));
    // None of these errors may drop the connection.
    QVERIFY(manager.isConnected());
}

void TstServerManager::loginFailuresAndLoginMode() {
    ServerManager manager;
    QString description;
    QCOMPARE(
        errorNumberOf([&] { manager.connect(names::DefaultServer, "sa", "gresit"); }, &description),
        18456);
    // The server's message text is kept word for word.
    QCOMPARE(description, QStringLiteral("Login failed for user 'sa'."));
    QVERIFY(!manager.isConnected());
    // An instance that does not exist fails with its own number, 17.
    QCOMPARE(errorNumberOf([&] { manager.connect("(local)\\Absent", "sa", "x"); }), 17);

    // Trusted: the account that owns the instance, sending no login.
    manager.connectTrusted(names::DefaultServer);
    // A password is handed over as it is, whatever characters it holds.
    manager.executeImmediate("exec sp_addlogin 'Semi', 'a;Password=b''c', 'master'");
    ServerManager semi;
    // The SQL literal above doubles the quote, while connect receives the raw text. A successful
    // login shows that no part of the password is read as a connection setting.
    semi.connect(names::DefaultServer, "Semi", "a;Password=b'c");
    QVERIFY(semi.isConnected());

    // Mode 1 makes the setup login fail with 18452, and mode 2 accepts it again. The slot ends in
    // mode 2, leaving the shared instance usable for the setup login.
    manager.setLoginMode(1);
    ServerManager other;
    QCOMPARE(errorNumberOf([&] { connectSa(other); }), 18452);
    manager.setLoginMode(2);
    connectSa(other);
    QVERIFY(other.isConnected());
}

void TstServerManager::managersAreIndependent() {
    ServerManager first;
    ServerManager second;
    connectSa(first);
    connectSa(second);
    // Disconnecting one manager leaves the other's connection working.
    first.disconnect();
    QVERIFY(!first.isConnected());
    QVERIFY(second.hasDatabase("master"));
    // A disconnected manager throws a ServerError when queried rather than returning an empty
    // list.
    QVERIFY(errorNumberOf([&] { first.databaseNames(); }) != -1);
    // A manager can connect again after disconnecting.
    first.connectTrusted(names::DefaultServer);
    QVERIFY(first.hasDatabase("MASTER"));
}

QTEST_GUILESS_MAIN(TstServerManager)
#include "tst_servermanager.moc"
