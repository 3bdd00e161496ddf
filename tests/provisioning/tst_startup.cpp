// Start-up of the console against a temporary instance: the logon decision, provisioning of a
// fresh server, its failure and "Continua", and the failures that end start-up.
#include "common/clientpath.h"
#include "common/names.h"
#include "common/provisioningtexts.h"
#include "common/servermanager.h"
#include "console/app/console.h"
#include "console/provisioning/startuplogon.h"
#include "console/provisioning/ui/frmsqlserverslogin.h"
#include "console/shell/adminconnection.h"
#include "console/shell/ui/frmserver.h"
#include "console/shell/ui/listgrid.h"
#include "server/instances.h"
#include "tests/support/tempinstance.h"
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

namespace {

// A click on the box itself (the check box widget is wider than its box and caption).
void tick(QCheckBox* box) {
    // The point 6 pixels from the left edge, at half the height, lies on the box itself rather
    // than on the wider widget's caption area.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
}

} // namespace

// Each test gets a fresh AppContext from init. The Console is created lazily by console(), so a
// test can change the context, such as programFolder, before it exists. Cleanup drops the
// administration and demonstration databases so the next test starts without them on the shared
// instance.
class StartupTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void decision_data();
    void decision();
    void connectArgs_data();
    void connectArgs();

    void unreachableServerEndsStartup();
    void adminConnectionFailureEndsStartup();
    void missingBackupWaitsAndContinuaRepeats();
    void opensTheMainWindowWhenAdmVirelExists_data();
    void opensTheMainWindowWhenAdmVirelExists();
    void provisionsThenTheNextStartSignsIn();
    void existingDemoDatabaseIsKept();

private:
    void createBareAdmin(const QString& name);
    void dropDatabase(const QString& name);
    QStringList virelRoles();
    QString shippedCopy(); // a program folder holding copies of the shipped backups
    Console& console();

    TempInstance instance_;
    msg::ScriptedMessageDialog dialog_;
    msg::ScriptedMessageDialog box_;
    files::ScriptedFileChooser chooser_;
    std::unique_ptr<AppContext> ctx_;
    std::unique_ptr<Console> console_;
};

// Runs before every test function and every data row, so counts of shown messages always start at
// zero.
void StartupTest::init() {
    dialog_.clear();
    box_.clear();
    ctx_ = std::make_unique<AppContext>(AppContext{dialog_, box_, chooser_});
    ctx_->instanceLockPath = instance_.folder(QStringLiteral("run")) + "/zaverud.lock";
    // The empty folder holds no shipped backups, so any restore fails unless a test points
    // programFolder at shippedCopy().
    ctx_->programFolder = instance_.folder(QStringLiteral("empty"));
}

void StartupTest::cleanup() {
    // The console is destroyed and the administration connection closed first, so no session of
    // this process still uses the databases about to be dropped.
    console_.reset();
    admin::closeAdminConnection();
    // Names are compared without case because tests also create the administration database as
    // "admvirel".
    for (const QString& name : instance_.databases()) {
        if (name.compare(names::AdminDatabase, Qt::CaseInsensitive) == 0 ||
            name.compare(names::DemoDatabase, Qt::CaseInsensitive) == 0)
            dropDatabase(name);
    }
}

// A test calls console_.reset() and then console() to get a second, fresh start against the same
// instance.
Console& StartupTest::console() {
    if (!console_)
        console_ = std::make_unique<Console>(*ctx_);
    return *console_;
}

// Builds an administration database holding only an Admin table with one row, enough for start-up
// to see it present. The logical file names stay fixed whatever the database name is.
void StartupTest::createBareAdmin(const QString& name) {
    const QString folder = instance_.folder(QStringLiteral("db"));
    instance_.exec(srv::createDatabaseStatement(
        name, {QStringLiteral("AdmVirel_dat"), folder + "/" + name + ".mdf"},
        {QStringLiteral("AdmVirel_log"), folder + "/" + name + ".ldf"}));
    instance_.exec(QStringLiteral("CREATE TABLE [Admin] ([User] varchar(20), [Pass] varchar(20))"),
                   name);
    instance_.exec(QStringLiteral("INSERT INTO Admin ([User], [Pass]) VALUES ('a', 'b')"), name);
}

void StartupTest::dropDatabase(const QString& name) {
    // Over the network the server ends a session a moment after its client closed it.
    instance_.waitForClients();
    instance_.exec(srv::dropDatabaseStatement(name));
}

// The query orders by role, so the list compares directly with a sorted list. It is empty when the
// service login is missing or holds no role.
QStringList StartupTest::virelRoles() {
    QStringList roles;
    for (const QVariantList& row : instance_.rows(QStringLiteral(
             "SELECT role FROM master.dbo.sys_srvrolemembers WHERE login = 'Virel' ORDER BY role")))
        roles << row.value(0).toString();
    return roles;
}

// Returns an empty string if either copy fails; callers turn that into QSKIP.
QString StartupTest::shippedCopy() {
    const QString shipped = TempInstance::programFolder();
    // A "]" in the program folder's path must survive the restores' relocation lists.
    const QString folder = instance_.folder(QStringLiteral("program [v2]"));
    for (const QString& name : {names::AdminBackup, names::DemoBackup}) {
        // QFile::copy fails when the target already exists, so the earlier copy from a previous
        // test in the same instance folder is removed first.
        QFile::remove(folder + "/" + name);
        if (!QFile::copy(shipped + "/" + name, folder + "/" + name))
            return QString();
    }
    return folder;
}

void StartupTest::decision_data() {
    QTest::addColumn<QStringList>("databases");
    QTest::addColumn<bool>("present");
    // Presence means some name equals the administration database name regardless of case. The
    // "longer name" row contains that name inside longer names and must still count as absent.
    QTest::newRow("none") << QStringList{} << false;
    QTest::newRow("only master") << QStringList{"master"} << false;
    QTest::newRow("exact") << QStringList{"master", "AdmVirel"} << true;
    QTest::newRow("lower case") << QStringList{"admvirel"} << true;
    QTest::newRow("upper case") << QStringList{"Test_2003", "ADMVIREL"} << true;
    QTest::newRow("longer name") << QStringList{"AdmVirel2", "xAdmVirel"} << false;
}

void StartupTest::decision() {
    QFETCH(QStringList, databases);
    QFETCH(bool, present);
    QCOMPARE(logon::adminDatabasePresent(databases), present);
}

void StartupTest::connectArgs_data() {
    QTest::addColumn<bool>("nt");
    QTest::addColumn<bool>("trusted");
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::newRow("server login") << false << false << "sa"
                                  << "pelmarind";
    // With NT authentication the "sa" and password passed to connectArgs are dropped: the result
    // has trusted set and both credentials empty.
    QTest::newRow("NT authentication sends no credentials") << true << true << ""
                                                            << "";
}

void StartupTest::connectArgs() {
    QFETCH(bool, nt);
    QFETCH(bool, trusted);
    QFETCH(QString, login);
    QFETCH(QString, password);
    const logon::ConnectArgs args = logon::connectArgs(
        nt, names::DefaultServer, QStringLiteral("sa"), QStringLiteral("pelmarind"));
    QCOMPARE(args, (logon::ConnectArgs{trusted, names::DefaultServer, login, password}));
}

void StartupTest::unreachableServerEndsStartup() {
    // The instance is started again before any check, so a failing QVERIFY, which returns at once,
    // does not leave it stopped for later tests.
    dbs::instances::stop(QStringLiteral("Lumeda"));
    const std::optional<int> code = console().start();
    dbs::instances::start(QStringLiteral("Lumeda"));
    // A value in the optional means start-up ended with an exit code. An empty optional means the
    // console is waiting for the user, as in missingBackupWaitsAndContinuaRepeats.
    QVERIFY(code);
    QVERIFY(*code != 0);
    QCOMPARE(box_.shown().size(), 1);
    QCOMPARE(box_.last().icon, 16);
    // The reported text begins with the error number and CRLF, the same shape the failure guard
    // uses.
    QVERIFY2(box_.last().text.startsWith(QStringLiteral("17\r\n")), qPrintable(box_.last().text));
    QVERIFY(!console().mainWindow());
    QVERIFY(!console().loginForm()->isVisible());
}

void StartupTest::adminConnectionFailureEndsStartup() {
    // The administration database is there, the service login is not.
    QVERIFY(virelRoles().isEmpty());
    createBareAdmin(names::AdminDatabase);
    const std::optional<int> code = console().start();
    QVERIFY(code);
    QVERIFY(*code != 0);
    QCOMPARE(box_.shown().size(), 1);
    QCOMPARE(box_.last().icon, 16);
    QVERIFY2(box_.last().text.startsWith(QStringLiteral("18456\r\n")),
             qPrintable(box_.last().text));
    QVERIFY(!console().mainWindow());
    // The failure is reported only in the message box, never through the other dialog.
    QVERIFY(dialog_.shown().isEmpty());
}

void StartupTest::missingBackupWaitsAndContinuaRepeats() {
    QVERIFY(!console().start()); // waiting for the user
    frmSQLServersLogin* form = console().loginForm();
    QVERIFY(form->isVisible());
    QCOMPARE(form->windowTitle(), QStringLiteral("SQL Server Login"));
    QCOMPARE(box_.shown().size(), 1);
    const msg::Shown error = box_.last();
    QCOMPARE(error.title, QStringLiteral("Login Error"));
    QCOMPARE(error.icon, 0);
    QCOMPARE(error.buttons, 0);
    QVERIFY2(error.text.startsWith(QStringLiteral("Error: ")), qPrintable(error.text));
    // The bar keeps the value it had when the restore failed; it is not reset to zero.
    QCOMPARE(form->Bar->value(), 1);
    QCOMPARE(form->Bar->maximum(), 210);
    QCOMPARE(form->Label4->text(), provisioning::configuringServerText());
    // What came before the failing restore stays: the login in all eight roles, mixed mode.
    QCOMPARE(virelRoles(), (QStringList{"bulkadmin", "dbcreator", "diskadmin", "processadmin",
                                        "securityadmin", "serveradmin", "setupadmin", "sysadmin"}));
    QCOMPARE(dbs::instances::find(QStringLiteral("Lumeda"))->loginMode, 2);

    // NT authentication greys the credentials and keeps them.
    tick(form->chkAuthentication);
    QVERIFY(!form->Frame1->isEnabled());
    QVERIFY(!form->Label1->isEnabled());
    QVERIFY(!form->Label2->isEnabled());
    QVERIFY(!form->txtUsername->isEnabled());
    QCOMPARE(form->txtUsername->text(), QStringLiteral("sa"));

    // "Continua" runs everything again, now with the caller's own account.
    QTest::mouseClick(form->cmdOK, Qt::LeftButton);
    // lastConnect records what "Continua" used: trusted, the default server, and empty credentials
    // even though the fields still hold them.
    QCOMPARE(form->lastConnect(), (logon::ConnectArgs{true, names::DefaultServer, {}, {}}));
    QCOMPARE(box_.shown().size(), 2);
    QCOMPARE(box_.last().title, QStringLiteral("Login Error"));
    QVERIFY(form->isVisible());
    // The exit code is still empty: a failed retry leaves the console running with the form shown.
    QVERIFY(!console().exitCode());

    // The second tick turns NT authentication off again, and the kept password is still in its
    // field.
    tick(form->chkAuthentication);
    QVERIFY(form->Frame1->isEnabled());
    QCOMPARE(form->txtPasswd->text(), QStringLiteral("pelmarind"));

    // With the administration database now present, an edited server name becomes ServerName.
    createBareAdmin(names::AdminDatabase);
    const QString typed = QStringLiteral("(LOCAL)\\LUMEDA");
    form->txtServer->setText(typed);
    QTest::mouseClick(form->cmdOK, Qt::LeftButton);
    QCOMPARE(form->lastConnect(),
             (logon::ConnectArgs{false, typed, QStringLiteral("sa"), QStringLiteral("pelmarind")}));
    QVERIFY(console().mainWindow());
    QVERIFY(console().mainWindow()->isVisible());
    QVERIFY(!form->isVisible());
    QCOMPARE(ctx_->serverName, typed);
    // The connection was made from the fixed string and the typed name, on either path.
    const QString expected =
        client::addDatabase(QStringLiteral("expected"), names::AdminConnectionString + typed)
            .databaseName();
    QSqlDatabase::removeDatabase(QStringLiteral("expected"));
    QCOMPARE(admin::AdminConnection().databaseName(), expected);
    // Still two boxes: the successful sign-in showed none.
    QCOMPARE(box_.shown().size(), 2);
}

void StartupTest::opensTheMainWindowWhenAdmVirelExists_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("AdmVirel") << QStringLiteral("AdmVirel");
    QTest::newRow("admvirel") << QStringLiteral("admvirel");
}

void StartupTest::opensTheMainWindowWhenAdmVirelExists() {
    QFETCH(QString, name);
    // Sets up the service login and its roles. A statement that fails is skipped so the remaining
    // ones still run.
    for (const QString& statement : provisioning::loginStatements()) {
        try {
            instance_.exec(statement);
        } catch (const std::exception&) {
        }
    }
    createBareAdmin(name);
    // Snapshot of the database list, compared at the end to prove start-up restored and created
    // nothing.
    const QStringList before = instance_.databases();

    QVERIFY(!console().start());
    QVERIFY(console().mainWindow());
    QVERIFY(console().mainWindow()->isVisible());
    QVERIFY(console().mainWindow()->frmUser->isVisible());
    QVERIFY(!console().loginForm()->isVisible());
    // With no edited name, ServerName is the default server.
    QCOMPARE(ctx_->serverName, names::DefaultServer);
    QVERIFY(box_.shown().isEmpty());
    QVERIFY(dialog_.shown().isEmpty());
    QCOMPARE(instance_.databases(), before); // nothing restored
}

void StartupTest::provisionsThenTheNextStartSignsIn() {
    // The copy's folder name contains "]", so the restores exercise the bracket escaping of the
    // relocation lists end to end.
    ctx_->programFolder = shippedCopy();
    if (ctx_->programFolder.isEmpty())
        QSKIP("the shipped backups are not built");

    // A successful provisioning ends start-up with exit code 0 and the restart message, not with
    // the main window.
    QCOMPARE(console().start(), std::optional<int>(0));
    frmSQLServersLogin* form = console().loginForm();
    QVERIFY(!console().mainWindow());
    QCOMPARE(form->Bar->value(), 209);
    QCOMPARE(form->Bar->maximum(), 210);
    QCOMPARE(form->Label4->text(), provisioning::demoDatabaseText());
    QCOMPARE(box_.shown(), (QList<msg::Shown>{{provisioning::restartText(), 64, 0,
                                               QStringLiteral("Restartati Calculatorul")}}));
    const QStringList databases = instance_.databases();
    QVERIFY(databases.contains(names::AdminDatabase));
    QVERIFY(databases.contains(names::DemoDatabase));
    // The live files are in the instance's own folder; the program folder keeps only the
    // shipped backups.
    const QDir own(dbs::instances::find(QStringLiteral("Lumeda"))->folder);
    for (const char* file : {"AdmVirel.mdf", "AdmVirel.ldf", "Test_2003.mdf", "Test_2003.ldf"})
        QVERIFY2(QFile::exists(own.filePath(file)), file);
    // Only the two backups remain, so the restores wrote no database files next to them.
    QCOMPARE(QDir(ctx_->programFolder).entryList(QDir::Files),
             (QStringList{names::AdminBackup, names::DemoBackup}));
    QCOMPARE(virelRoles().size(), 8);

    // The next start opens the main window; the demonstration credentials sign in.
    console_.reset();
    box_.clear();
    QVERIFY(!console().start());
    frmServer* main = console().mainWindow();
    QVERIFY(main && main->isVisible());
    QTest::keyClicks(main->txtUSER, names::DemoUser);
    QTest::keyClicks(main->txtPASS, names::DemoPassword);
    QTest::mouseClick(main->cmdAcceptaPass, Qt::LeftButton);
    QVERIFY(dialog_.shown().isEmpty());
    QVERIFY(main->frmControl->isVisible());
    // The company list shows the demonstration company.
    conv::ListGrid* grid = main->GridSocietati;
    QVERIFY(grid->isVisible());
    QVERIFY(grid->rowCount() >= 1);
    QCOMPARE(grid->text(0, 0), QStringLiteral("Test"));
    QCOMPARE(grid->text(0, 1), QStringLiteral("2003"));
    // After sign-in the company grid holds the keyboard focus.
    QCOMPARE(main->focusWidget(), grid);
}

// A demonstration database already present, using the shipped logical file names, must survive
// provisioning while the administration database is still restored.
void StartupTest::existingDemoDatabaseIsKept() {
    ctx_->programFolder = shippedCopy();
    if (ctx_->programFolder.isEmpty())
        QSKIP("the shipped backups are not built");
    const QString folder = instance_.folder(QStringLiteral("db"));
    instance_.exec(srv::createDatabaseStatement(
        names::DemoDatabase, {QStringLiteral("societate_dat"), folder + "/Test_2003.mdf"},
        {QStringLiteral("societate_log"), folder + "/Test_2003.ldf"}));
    instance_.exec(QStringLiteral("CREATE TABLE Client (Nume varchar(20))"), names::DemoDatabase);
    instance_.exec(QStringLiteral("INSERT INTO Client (Nume) VALUES ('pastrat')"),
                   names::DemoDatabase);

    QCOMPARE(console().start(), std::optional<int>(0));
    QCOMPARE(box_.last().title, QStringLiteral("Restartati Calculatorul"));
    QVERIFY(instance_.databases().contains(names::AdminDatabase));
    // The row inserted before start-up is still there, so the demonstration database was not
    // restored over.
    QCOMPARE(
        instance_.scalar(QStringLiteral("SELECT Nume FROM Client"), names::DemoDatabase).toString(),
        QStringLiteral("pastrat"));
    // The bar ends at the same value as in a full provisioning run.
    QCOMPARE(console().loginForm()->Bar->value(), 209);
}

QTEST_MAIN(StartupTest)
#include "tst_startup.moc"
