/*
 * Runs Transact-SQL on a QtSql connection to master, one connection per ServerManager, each
 * registered under its own name. connect and connectTrusted first close any earlier connection and
 * then open a new one. Every query goes through run, which checks that the connection is
 * registered and open, executes the statement forward-only, and turns any failure into
 * ServerError. Statement texts come from the pure builders of servertexts.cpp. A backup or restore
 * with a progress callback subscribes to the driver's message notification while its statement
 * runs, and passes each parsed percent on.
 */
#include "common/servermanager.h"
#include "common/clientpath.h"
#include "server/qtdriver.h"
#include <QAtomicInteger>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace srv {

namespace {

// Raised on this side, before a statement reaches the server.
constexpr int ClientError = 0;

// Hands the driver error to client::errorOf, so failures from opening and from statements reach
// callers as ServerError.
ServerError errorOf(const QSqlError& error) {
    return client::errorOf(error);
}

} // namespace

ServerManager::ServerManager() {
    // The counter is shared by all instances, and fetchAndAddRelaxed returns the previous value,
    // so the first manager is named "#1" and the second "#2". Relaxed ordering is enough because
    // only uniqueness matters. Two managers therefore never use or remove each other's connection.
    static QAtomicInteger<quint64> counter;
    connectionName_ =
        QStringLiteral("srv::ServerManager#%1").arg(counter.fetchAndAddRelaxed(1) + 1);
}

ServerManager::~ServerManager() {
    disconnect();
}

namespace {

void openConnection(const QString& name, const QString& server, const QString& login,
                    const QString& password, bool trusted) {
    {
        QSqlDatabase db = client::addDatabase(
            name, client::Logon{server, login, password, trusted, QStringLiteral("master")});
        if (db.open())
            return;
        // The error is read before the connection is removed, because it is taken from this
        // handle.
        const ServerError failure = errorOf(db.lastError());
        // Drops this handle before removeDatabase, since Qt reports a connection as still in use
        // while a QSqlDatabase copy of it is alive.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
        throw failure;
    }
}

} // namespace

void ServerManager::connect(const QString& server, const QString& login, const QString& password) {
    // Closing first lets connect be called on a manager that is already connected. If the new open
    // throws, the manager is left with no connection rather than with the old one.
    disconnect();
    openConnection(connectionName_, server, login, password, false);
}

void ServerManager::connectTrusted(const QString& server) {
    disconnect();
    openConnection(connectionName_, server, {}, {}, true);
}

bool ServerManager::isConnected() const {
    // contains is checked first, so a name that was never registered reports false. Passing false
    // to database looks the connection up without opening it.
    return QSqlDatabase::contains(connectionName_) &&
           QSqlDatabase::database(connectionName_, false).isOpen();
}

// Does nothing when the manager was never connected or has already disconnected. The handle lives
// in its own block so it is destroyed before removeDatabase, for the same reason as in
// openConnection.
void ServerManager::disconnect() {
    if (!QSqlDatabase::contains(connectionName_))
        return;
    {
        QSqlDatabase db = QSqlDatabase::database(connectionName_, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(connectionName_);
}

namespace {

// Both checks raise the same client-side error with number 0: one for a connection that is not
// registered, one for a connection that is registered but closed. Forward-only lets the driver
// skip caching rows, so callers can walk the result only once with next().
QSqlQuery run(const QString& connection, const QString& statement) {
    if (!QSqlDatabase::contains(connection))
        throw ServerError(ClientError, QStringLiteral("Not connected to a server."));
    QSqlDatabase db = QSqlDatabase::database(connection, false);
    if (!db.isOpen())
        throw ServerError(ClientError, QStringLiteral("Not connected to a server."));
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(statement))
        throw errorOf(query.lastError());
    return query;
}

// Runs a backup or restore, handing its progress messages to percentDone as they come.
void runWithProgress(const QString& connection, const QString& statement,
                     const PercentDone& percentDone) {
    // Without a registered connection, or with a driver that refuses the subscription, the
    // statement runs plainly and percentDone is never called. In that case run still raises the
    // not-connected error when it applies.
    QSqlDriver* driver = QSqlDatabase::contains(connection)
                             ? QSqlDatabase::database(connection, false).driver()
                             : nullptr;
    if (!driver || !driver->subscribeToNotification(QLatin1String(dbs::qt::MessageNotification))) {
        run(connection, statement);
        return;
    }
    // The destructor removes the signal link and the subscription, whether run returns or throws.
    // The lambda captures percentDone by reference, which is valid because subscription is
    // destroyed before this function returns.
    struct Subscription {
        QSqlDriver* driver;
        QMetaObject::Connection link;
        ~Subscription() {
            QObject::disconnect(link);
            driver->unsubscribeFromNotification(QLatin1String(dbs::qt::MessageNotification));
        }
    } subscription{driver, QObject::connect(driver, &QSqlDriver::notification,
                                            [&](const QString&, QSqlDriver::NotificationSource,
                                                const QVariant& payload) {
                                                // percentProcessed returns -1 for any message that
                                                // is not a percent line, and such messages are
                                                // dropped.
                                                const int p = percentProcessed(payload.toString());
                                                if (p >= 0)
                                                    percentDone(p);
                                            })};
    run(connection, statement);
}

} // namespace

void ServerManager::executeImmediate(const QString& statement) {
    run(connectionName_, statement);
}

QStringList ServerManager::databaseNames() {
    // No ORDER BY is used, so names come in the order the server returns the rows.
    QSqlQuery query =
        run(connectionName_, QStringLiteral("SELECT name FROM master.dbo.sysdatabases"));
    QStringList names;
    while (query.next())
        names << query.value(0).toString();
    return names;
}

bool ServerManager::hasDatabase(const QString& name) {
    const QStringList names = databaseNames();
    // Fetches the whole list on every call and compares without letter case, so "Master" matches
    // "master".
    return names.contains(name, Qt::CaseInsensitive);
}

std::optional<DatabaseInfo> ServerManager::database(const QString& name) {
    QSqlQuery query = run(connectionName_, QStringLiteral("SELECT * FROM master.dbo.sysdatabases"));
    const QSqlRecord record = query.record();
    const int nameColumn = record.indexOf(QStringLiteral("name"));
    const int fileColumn = record.indexOf(QStringLiteral("filename"));
    int logColumn = -1;
    // The first of these candidate columns found in the result is used for the log file. When none
    // is present, logFile stays empty.
    for (const char* column : {"logfilename", "logfile", "log_filename", "logpath", "log_path"}) {
        logColumn = record.indexOf(QLatin1String(column));
        if (logColumn >= 0)
            break;
    }
    while (query.next()) {
        // When the result has no column called "name", column 0 is read instead.
        const QString found = query.value(nameColumn < 0 ? 0 : nameColumn).toString();
        // Returns the first row that matches without letter case, with the name spelled as the
        // server stores it.
        if (found.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        DatabaseInfo info;
        info.name = found;
        if (fileColumn >= 0)
            info.dataFile = query.value(fileColumn).toString();
        if (logColumn >= 0)
            info.logFile = query.value(logColumn).toString();
        return info;
    }
    return std::nullopt;
}

void ServerManager::createDatabase(const QString& name, const DatabaseFile& data,
                                   const DatabaseFile& log) {
    run(connectionName_, createDatabaseStatement(name, data, log));
}

void ServerManager::dropDatabase(const QString& name) {
    run(connectionName_, dropDatabaseStatement(name));
}

void ServerManager::backupDatabase(const QString& name, const QString& file,
                                   const PercentDone& percentDone) {
    // Without a callback the statement carries no STATS option. With one, STATS is set to
    // ProgressStep so the server sends percent messages.
    if (!percentDone) {
        run(connectionName_, backupStatement(name, file));
        return;
    }
    runWithProgress(connectionName_, backupStatement(name, file, ProgressStep), percentDone);
}

void ServerManager::restoreDatabase(const QString& name, const QString& file,
                                    const QString& relocation, bool replace,
                                    const PercentDone& percentDone) {
    // The relocation list is parsed first, so a malformed list throws before anything reaches the
    // server.
    const QList<Move> moves = parseRelocationList(relocation);
    if (!percentDone) {
        run(connectionName_, restoreStatement(name, file, moves, replace));
        return;
    }
    runWithProgress(connectionName_, restoreStatement(name, file, moves, replace, ProgressStep),
                    percentDone);
}

void ServerManager::setLoginMode(int mode) {
    run(connectionName_, loginModeStatement(mode));
}

QString ServerManager::dataFolder() {
    const std::optional<DatabaseInfo> master = database(QStringLiteral("master"));
    // Raises a client-side error when master is not found or reports an empty data file.
    if (!master || master->dataFile.isEmpty())
        throw ServerError(ClientError,
                          QStringLiteral("The server did not report its data folder."));
    // Keeps only the folder of the data file, for example /data/master.mdf gives /data.
    return QFileInfo(master->dataFile).absolutePath();
}

} // namespace srv
