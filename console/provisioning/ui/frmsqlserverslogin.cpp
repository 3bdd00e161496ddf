/*
 * Runs the console's start-up logon and, when the server lacks the administration database,
 * provisions it. Form_Load writes the defaults, whose textChanged signals fill loginText_ and
 * passwordText_, and then calls cmdOK_Click. logOn connects through a fresh ServerManager and then
 * either hands over to openMainWindow and closes unseen, or calls provision. provision shows the
 * form and reports progress on Bar and Label4. A logon failure and a finished provisioning both
 * end the program through endProgram; only a failed restore leaves the form open for another try.
 */
#include "console/provisioning/ui/frmsqlserverslogin.h"
#include "common/fatalerror.h"
#include "common/names.h"
#include "common/platformpaths.h"
#include "common/provisioningtexts.h"
#include "common/servermanager.h"
#include "common/ui/passwordecho.h"
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFormLayout>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

frmSQLServersLogin::frmSQLServersLogin(AppContext& ctx, QWidget* parent)
    : QWidget(parent), ctx_(ctx) {
    setObjectName(QStringLiteral("frmSQLServersLogin"));
    setWindowTitle(QStringLiteral("SQL Server Login"));
    setFont(QFont(QStringLiteral("Arial"), 8));

    auto named = [](QWidget* w, const char* name) {
        w->setObjectName(QString::fromLatin1(name));
        return w;
    };

    Label3 = new QLabel(QStringLiteral("SQL Server:"), this);
    named(Label3, "Label3");
    txtServer = new QLineEdit(this);
    named(txtServer, "txtServer");

    Frame1 = new QFrame(this);
    named(Frame1, "Frame1");
    Label1 = new QLabel(QStringLiteral("Username:"), Frame1);
    named(Label1, "Label1");
    txtUsername = new QLineEdit(Frame1);
    named(txtUsername, "txtUsername");
    Label2 = new QLabel(QStringLiteral("Password:"), Frame1);
    named(Label2, "Label2");
    txtPasswd = new QLineEdit(Frame1);
    named(txtPasswd, "txtPasswd");
    ui::echoStars(txtPasswd);

    chkAuthentication = new QCheckBox(QStringLiteral("Use NT Authentication"), this);
    named(chkAuthentication, "chkAuthentication");
    cmdOK = new QPushButton(QStringLiteral("Continua"), this);
    named(cmdOK, "cmdOK");
    Bar = new QProgressBar(this);
    named(Bar, "Bar");
    Bar->setTextVisible(false);
    Label4 = new QLabel(logon::notice(), this);
    named(Label4, "Label4");
    Label4->setWordWrap(true);
    Label4->setTextFormat(Qt::PlainText);

    // Each caption names its box for screen readers.
    Label3->setBuddy(txtServer);
    Label1->setBuddy(txtUsername);
    Label2->setBuddy(txtPasswd);
    auto* top = new QFormLayout;
    top->addRow(Label3, txtServer);
    auto* credentials = new QFormLayout(Frame1);
    credentials->setContentsMargins(0, 0, 0, 0);
    credentials->addRow(Label1, txtUsername);
    credentials->addRow(Label2, txtPasswd);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(Frame1);
    layout->addWidget(chkAuthentication);
    layout->addWidget(cmdOK, 0, Qt::AlignRight);
    layout->addWidget(Bar);
    layout->addWidget(Label4);
    // The width is fixed; the height follows the layout, which provision() sizes with adjustSize
    // before centring.
    setFixedWidth(420);

    // The OK action reads the credentials only from these copies.
    connect(txtUsername, &QLineEdit::textChanged, this,
            [this](const QString& t) { loginText_ = t; });
    connect(txtPasswd, &QLineEdit::textChanged, this,
            [this](const QString& t) { passwordText_ = t; });
    connect(chkAuthentication, &QCheckBox::toggled, this,
            &frmSQLServersLogin::chkAuthentication_Click);
    connect(cmdOK, &QPushButton::clicked, this, &frmSQLServersLogin::cmdOK_Click);
}

frmSQLServersLogin::~frmSQLServersLogin() = default;

void frmSQLServersLogin::Form_Load() {
    txtServer->setText(names::DefaultServer);
    txtUsername->setText(names::SetupLogin);
    txtPasswd->setText(names::SetupPassword);
    // The logon runs straight away, before the form is ever shown.
    cmdOK_Click();
}

void frmSQLServersLogin::Form_Unload() {
    if (server_)
        server_->disconnect();
    server_.reset();
}

void frmSQLServersLogin::closeEvent(QCloseEvent* event) {
    // Closed by the user while waiting after a failed provisioning: no other window is open,
    // so the console ends. Unloaded by the logon itself (never shown), it goes on.
    const bool byUser = isVisible();
    Form_Unload();
    event->accept();
    if (byUser && endProgram)
        endProgram(0);
}

void frmSQLServersLogin::chkAuthentication_Click() {
    const bool credentials = !chkAuthentication->isChecked();
    // Disabling Frame1 already disables the boxes inside it, and the labels are set as well. Typed
    // credentials are kept; connectArgs ignores them while the box is checked.
    Frame1->setEnabled(credentials);
    Label1->setEnabled(credentials);
    Label2->setEnabled(credentials);
}

void frmSQLServersLogin::cmdOK_Click() {
    int number = 0;
    QString description;
    try {
        logOn();
        return;
    } catch (const srv::ServerError& e) { // start-up failures (fatal::StartupFailed) too
        number = e.number();
        description = e.description();
    }
    // Nothing of the logon catches its failures: the program ends after the platform's report.
    const int code = fatal::report(ctx_.platformBox, number, description);
    // Hidden before endProgram, so the form does not stay on screen if endProgram is unset or
    // returns.
    hide();
    if (endProgram)
        endProgram(code);
}

void frmSQLServersLogin::logOn() {
    // A new server object replaces the one a failed run left behind.
    server_ = std::make_unique<srv::ServerManager>();
    // The credentials come from the copies kept by textChanged, not from the boxes, and the
    // arguments are recorded in lastConnect_.
    lastConnect_ = logon::connectArgs(chkAuthentication->isChecked(), txtServer->text(), loginText_,
                                      passwordText_);
    if (lastConnect_.trusted)
        server_->connectTrusted(lastConnect_.server);
    else
        server_->connect(lastConnect_.server, lastConnect_.login, lastConnect_.password);

    if (!logon::adminDatabasePresent(server_->databaseNames())) {
        provision();
        return;
    }

    // The logon connection is closed before the main window opens; only the server name is passed
    // on, through the context.
    server_->disconnect();
    server_.reset();
    ctx_.serverName = txtServer->text();
    if (openMainWindow)
        openMainWindow();
    close(); // unload: the form was never shown
}

void frmSQLServersLogin::setBar(int value) {
    Bar->setValue(value);
    // repaint() draws at once: provisioning runs inside this handler, so the event loop cannot
    // paint until the handler returns.
    Bar->repaint();
}

void frmSQLServersLogin::setStatus(const QString& text) {
    Label4->setText(text);
    Label4->repaint();
}

void frmSQLServersLogin::provision() {
    server_->setLoginMode(2);

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // adjustSize comes first, so rect() has the laid-out height that the centring uses.
        adjustSize();
        const QRect area = screen->geometry();
        move(area.center() - rect().center());
    }
    show();
    // The bar runs from 1 to 210; the steps below move it to 50, 150 and 209.
    Bar->setRange(logon::BarMinimum, logon::BarMaximum);
    Bar->setValue(logon::BarMinimum);
    setStatus(provisioning::configuringServerText());

    // An existing login, role membership or database user makes its statement fail harmlessly.
    for (const QString& statement : provisioning::loginStatements()) {
        try {
            server_->executeImmediate(statement);
        } catch (const srv::ServerError&) {
        }
    }
    setBar(logon::AfterLogin);

    // An empty programFolder in the context falls back to the executable's folder, from which the
    // backups are read.
    const QString folder =
        ctx_.programFolder.isEmpty() ? QCoreApplication::applicationDirPath() : ctx_.programFolder;
    try {
        // The live databases go where the server keeps its own, never beside the programs:
        // the program folder only holds the shipped backups.
        const QString dataFolder = server_->dataFolder();
        const QString p = platform::shortPath(folder);
        server_->restoreDatabase(names::AdminDatabase, provisioning::adminBackupPath(p),
                                 provisioning::adminRelocationList(dataFolder), true);
        setBar(logon::AfterAdminRestore);

        setStatus(provisioning::demoDatabaseText());
        // A demonstration database that already exists may hold a customer's data: kept.
        if (!server_->hasDatabase(names::DemoDatabase)) {
            const QString p2 = platform::shortPath(folder);
            server_->restoreDatabase(names::DemoDatabase, provisioning::demoBackupPath(p2),
                                     provisioning::demoRelocationList(dataFolder), true);
        }
        setBar(logon::AfterDemoRestore);

        server_->disconnect();
        server_.reset();
    } catch (const srv::ServerError& e) {
        // server_ stays connected here; the next logOn replaces it, and closing the form
        // disconnects it through Form_Unload.
        ctx_.platformBox.show(provisioning::loginErrorText(e.number(), e.description()),
                              msg::NoIcon, msg::Ok, provisioning::LoginErrorTitle);
        // The bar drops back to 1 for the next try.
        setBar(logon::BarMinimum);
        return; // waiting: the user may change the fields and press "Continua"
    }

    // On success, the restart notice is shown and the program ends with code 0 instead of opening
    // the main window.
    ctx_.platformBox.show(provisioning::restartText(), msg::Information, msg::Ok,
                          provisioning::RestartTitle);
    hide();
    if (endProgram)
        endProgram(0);
}
