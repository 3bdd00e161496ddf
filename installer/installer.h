#pragma once
// The installer's whole run: connect to the fixed server as its administrator, switch it to
// mixed logins, create the service login with its roles (each statement may fail harmlessly),
// restore the administration and demonstration databases from the backups in the program
// folder unless they are already there, disconnect. It reports each step through a
// StatusDisplay, so the window and the headless mode share it.
#include "common/servermanager.h"
#include "installer/installtexts.h"

#include <QString>
#include <optional>

namespace inst {

class StatusDisplay {
public:
    virtual ~StatusDisplay() = default;
    virtual void showStatus(const Status& status) = 0;
};

class Installer {
public:
    Installer(QString programFolder, StatusDisplay& display);

    // Runs every step in order; returns the error that ended the run, nothing on success.
    // Steps done before a failure stay done.
    std::optional<srv::ServerError> run();

private:
    void restoreUnlessPresent(srv::ServerManager& server, const QString& database,
                              const QString& backup, const QString& relocation,
                              const Status& restoring, const Status& kept);

    QString programFolder_;
    StatusDisplay& display_;
};

} // namespace inst
