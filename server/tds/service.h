#pragma once
// The server process of an instance: what `dbinstance serve` runs in the foreground, how
// `start` launches it detached and `stop` ends it, and the files through which the tool
// learns its state (in the instance folder: server.pid, server.state, server.log).
#include <QString>
#include <QStringList>
#include <optional>

namespace tds::service {

struct State {
    qint64 pid = 0;
    QString address;
    int port = 0;
    int sessions = 0;
};

QString pidPath(const QString& instanceFolder);
QString statePath(const QString& instanceFolder);
QString logPath(const QString& instanceFolder);

// The state of the instance's server process, when one is alive.
std::optional<State> running(const QString& instanceFolder);

struct ServeOptions {
    QString address = QStringLiteral("127.0.0.1");
    int port = 0; // 0: the port recorded for the instance
};

// Serves the instance until SIGTERM or SIGINT, or until the instance is stopped or removed.
// Returns the process exit code; what happens goes to the log (standard error).
int serve(const QString& instance, const ServeOptions& options);

// Launches `program serve NAME ...` detached, output to the instance's log file, and waits
// until it listens. False with the reason when it does not come up.
bool launch(const QString& program, const QString& instance, const QString& folder,
            const QStringList& extraArguments, QString* message);

// Asks the instance's server process to end and waits for it (its sessions roll back).
bool terminate(const QString& instanceFolder, int timeoutMs = 20000);

// A free TCP port on the loopback from `first` on, skipping those in `taken`.
int choosePort(const QList<int>& taken, int first = 1433);

// The UDP port of the instance resolver: $DBINSTANCE_RESOLVER_PORT, else 1434; 0 turns it off.
int resolverPort();

} // namespace tds::service
