#include "installer/installer.h"

#include "common/names.h"
#include "common/platformpaths.h"
#include "common/provisioningtexts.h"

namespace inst {

Installer::Installer(QString programFolder, StatusDisplay& display)
    : programFolder_(std::move(programFolder)), display_(display) {}

std::optional<srv::ServerError> Installer::run() {
    try {
        display_.showStatus(Connecting);
        srv::ServerManager server;
        server.connect(names::DefaultServer, names::SetupLogin, names::SetupPassword);
        server.setLoginMode(2);

        display_.showStatus(CreatingAdmin);
        // An existing login, membership or user makes a statement fail; that is harmless.
        for (const QString& statement : provisioning::loginStatements()) {
            try {
                server.executeImmediate(statement);
            } catch (const srv::ServerError&) {
            }
        }

        // The live databases go where the server keeps its own; the program folder only
        // holds the shipped backups.
        const QString dataFolder = server.dataFolder();
        const QString p = platform::shortPath(programFolder_);
        restoreUnlessPresent(server, names::AdminDatabase, provisioning::adminBackupPath(p),
                             provisioning::adminRelocationList(dataFolder), RestoringAdmin,
                             KeptAdmin);
        restoreUnlessPresent(server, names::DemoDatabase, provisioning::demoBackupPath(p),
                             provisioning::demoRelocationList(dataFolder), CreatingDemo, KeptDemo);

        display_.showStatus(Disconnecting);
        server.disconnect();
        display_.showStatus(Finished);
        return std::nullopt;
    } catch (const srv::ServerError& error) {
        return error;
    }
}

void Installer::restoreUnlessPresent(srv::ServerManager& server, const QString& database,
                                     const QString& backup, const QString& relocation,
                                     const Status& restoring, const Status& kept) {
    // A database already on the server may hold a customer's data: it is never replaced.
    if (server.hasDatabase(database)) {
        display_.showStatus(kept);
        return;
    }
    display_.showStatus(restoring);
    server.restoreDatabase(database, backup, relocation, true);
}

} // namespace inst
