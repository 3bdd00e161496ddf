#pragma once
// The user panel of the main window: PuneUsar (the user list of the current company) and the
// five commands that add, change and delete users and open the rights window and the
// administrator's credentials.
#include "console/users/usercommands.h"
#include <QObject>
#include <functional>
#include <optional>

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
    // A command with nothing to act on: the message (title "Eroare") and the focus on cmdNou.
    void refuse(const QString& text);
    // The add and change commands: sign out and hide the main window, look up the current
    // company's id and open the editor with the parameters built from it. No parameters (no
    // company row matches, or the selected user has no id) is reported and, like a failing
    // statement, brings the main window back on its sign-in frame.
    void openEditorFor(
        const std::function<std::optional<EditorParameters>(qint32 companyId)>& parameters);

    frmServer& w_;
};

} // namespace users

// Installs PuneUsar on the main window and connects the five user buttons.
users::UserCommands& attachUserCommands(frmServer& w);
