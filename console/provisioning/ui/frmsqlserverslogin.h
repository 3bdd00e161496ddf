#pragma once
// "SQL Server Login": the console's first window. Its load handler fills in the default server
// and credentials and runs the logon at once: with the administration database on the server
// the main window opens and this form never shows; without it the form shows the progress of
// provisioning, and stays open for another try only when a restore failed.
#include "console/provisioning/startuplogon.h"
#include "console/shell/appcontext.h"
#include <QWidget>
#include <functional>
#include <memory>

class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace srv {
class ServerManager;
}

class frmSQLServersLogin : public QWidget {
    Q_OBJECT
public:
    explicit frmSQLServersLogin(AppContext& ctx, QWidget* parent = nullptr);
    ~frmSQLServersLogin() override;

    // Loads the main window once ServerName is set; a failure is thrown and ends start-up.
    std::function<void()> openMainWindow;
    // Ends the program with the given exit code.
    std::function<void(int)> endProgram;

    // Fills in the defaults and runs the logon.
    void Form_Load();
    // Ends a server connection that is still held.
    void Form_Unload();

    // What the last logon sent (the form's own record, for the windows' tests).
    const logon::ConnectArgs& lastConnect() const { return lastConnect_; }
    const QString& loginText() const { return loginText_; }
    const QString& passwordText() const { return passwordText_; }

    QLabel* Label3 = nullptr;
    QLineEdit* txtServer = nullptr;
    QFrame* Frame1 = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* txtUsername = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* txtPasswd = nullptr;
    QCheckBox* chkAuthentication = nullptr;
    QPushButton* cmdOK = nullptr;
    QProgressBar* Bar = nullptr;
    QLabel* Label4 = nullptr;

public slots:
    // The OK action ("Continua"): logon, then the main window or provisioning. A failure of
    // the logon ends the program after the platform's error report.
    void cmdOK_Click();
    void chkAuthentication_Click();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void logOn();
    void provision();
    void setBar(int value);
    void setStatus(const QString& text);

    AppContext& ctx_;
    std::unique_ptr<srv::ServerManager> server_;
    logon::ConnectArgs lastConnect_;
    QString loginText_;
    QString passwordText_;
};
