#pragma once
// The user panel of the main window: PuneUsar (the user list of the current company) and the
// five commands that add, change and delete users and open the rights window and the
// administrator's credentials.
#include <QObject>

class frmServer;

namespace users {

class UserCommands : public QObject {
    Q_OBJECT
public:
    explicit UserCommands(frmServer& w);

    // Refills lstUser for the current company and year; hides it when the company grid is
    // hidden or the company has no users. Throws srv::ServerError when the statement fails.
    void PuneUsar();

public slots:
    void cmdAddUser_Click();
    void cmdModificaUser_Click();
    void cmdStergeUser_Click();
    void cmdDrept_Click();
    void cmdAdmin_Click();

private:
    frmServer& w_;
};

} // namespace users

// Installs PuneUsar on the main window and connects the five user buttons.
users::UserCommands& attachUserCommands(frmServer& w);
