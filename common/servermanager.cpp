#include "common/servermanager.h"
#include "server/qtdriver.h"
#include <QAtomicInteger>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace srv {

namespace {

// Raised on this side, before a statement reaches the server.
constexpr int ClientError = 0;

ServerError errorOf(const QSqlError& error) {
    bool ok = false;
    const int number = error.nativeErrorCode().toInt(&ok);
    QString text = error.databaseText();
    if (text.isEmpty())
        text = error.text();
    return ServerError(ok ? number : ClientError, text);
}

ServerError malformed(const QString& list, const QString& why) {
    return ServerError(ClientError,
                       QStringLiteral("Lista de relocare este incorecta (%1): %2").arg(why, list));
}

} // namespace

QList<Move> parseRelocationList(const QString& list) {
    QStringList items;
    qsizetype i = 0;
    const qsizetype n = list.size();
    while (i < n) {
        if (!items.isEmpty()) {
            if (list[i] != QLatin1Char(','))
                throw malformed(list,
                                QStringLiteral("text outside brackets at position %1").arg(i + 1));
            ++i;
        }
        if (i >= n || list[i] != QLatin1Char('['))
            throw malformed(list, QStringLiteral("'[' expected at position %1").arg(i + 1));
        ++i;
        QString item;
        bool closed = false;
        while (i < n) {
            if (list[i] == QLatin1Char(']')) {
                if (i + 1 < n && list[i + 1] == QLatin1Char(']')) {
                    item += QLatin1Char(']');
                    i += 2;
                    continue;
                }
                ++i;
                closed = true;
                break;
            }
            item += list[i++];
        }
        if (!closed)
            throw malformed(list, QStringLiteral("']' missing"));
        items.append(item);
    }
    if (items.size() % 2 != 0)
        throw malformed(list, QStringLiteral("a logical name without its path"));
    QList<Move> moves;
    for (qsizetype k = 0; k < items.size(); k += 2)
        moves.append({items[k], items[k + 1]});
    return moves;
}

QString relocationList(const QList<Move>& moves) {
    QStringList items;
    auto bracket = [](QString text) {
        return QLatin1Char('[') + text.replace(QLatin1Char(']'), QStringLiteral("]]")) +
               QLatin1Char(']');
    };
    for (const Move& move : moves)
        items << bracket(move.logicalName) << bracket(move.path);
    return items.join(QLatin1Char(','));
}

QString quoteName(const QString& name) {
    QString text = name;
    return QLatin1Char('[') + text.replace(QLatin1Char(']'), QStringLiteral("]]")) +
           QLatin1Char(']');
}

QString quoteString(const QString& value) {
    QString text = value;
    return QStringLiteral("N'") + text.replace(QLatin1Char('\''), QStringLiteral("''")) +
           QLatin1Char('\'');
}

QString backupStatement(const QString& database, const QString& file) {
    return QStringLiteral("BACKUP DATABASE ") + quoteName(database) +
           QStringLiteral(" TO DISK = ") + quoteString(file) + QStringLiteral(" WITH INIT");
}

QString restoreStatement(const QString& database, const QString& file, const QList<Move>& moves,
                         bool replace) {
    QStringList options;
    for (const Move& move : moves)
        options << QStringLiteral("MOVE ") + quoteString(move.logicalName) +
                       QStringLiteral(" TO ") + quoteString(move.path);
    if (replace)
        options << QStringLiteral("REPLACE");
    QString statement = QStringLiteral("RESTORE DATABASE ") + quoteName(database) +
                        QStringLiteral(" FROM DISK = ") + quoteString(file);
    if (!options.isEmpty())
        statement += QStringLiteral(" WITH ") + options.join(QStringLiteral(", "));
    return statement;
}

QString createDatabaseStatement(const QString& name, const DatabaseFile& data,
                                const DatabaseFile& log) {
    auto file = [](const DatabaseFile& f) {
        return QStringLiteral("(NAME = ") + quoteString(f.logicalName) +
               QStringLiteral(", FILENAME = ") + quoteString(f.path) + QLatin1Char(')');
    };
    return QStringLiteral("CREATE DATABASE ") + quoteName(name) + QStringLiteral(" ON PRIMARY ") +
           file(data) + QStringLiteral(" LOG ON ") + file(log);
}

QString dropDatabaseStatement(const QString& name) {
    return QStringLiteral("DROP DATABASE ") + quoteName(name);
}

QString loginModeStatement(int mode) {
    return QStringLiteral("EXEC master..xp_instance_regwrite N'HKEY_LOCAL_MACHINE', "
                          "N'Software\\Microsoft\\MSSQLServer\\MSSQLServer', N'LoginMode', "
                          "REG_DWORD, ") +
           QString::number(mode);
}

ServerManager::ServerManager() {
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
    dbs::qt::registerDriver();
    QString error;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QString::fromLatin1(dbs::qt::DriverName), name);
        // Server, login and password are handed over one by one, so that no character of a
        // password can change the meaning of a connection string.
        db.setHostName(server);
        if (trusted) {
            db.setDatabaseName(QStringLiteral("Integrated Security=SSPI;Initial Catalog=master"));
        } else {
            db.setDatabaseName(QStringLiteral("Initial Catalog=master"));
            db.setUserName(login);
            db.setPassword(password);
        }
        if (db.open())
            return;
        const ServerError failure = errorOf(db.lastError());
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
        throw failure;
    }
}

} // namespace

void ServerManager::connect(const QString& server, const QString& login, const QString& password) {
    disconnect();
    openConnection(connectionName_, server, login, password, false);
}

void ServerManager::connectTrusted(const QString& server) {
    disconnect();
    openConnection(connectionName_, server, {}, {}, true);
}

bool ServerManager::isConnected() const {
    return QSqlDatabase::contains(connectionName_) &&
           QSqlDatabase::database(connectionName_, false).isOpen();
}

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

} // namespace

void ServerManager::executeImmediate(const QString& statement) {
    run(connectionName_, statement);
}

QStringList ServerManager::databaseNames() {
    QSqlQuery query =
        run(connectionName_, QStringLiteral("SELECT name FROM master.dbo.sysdatabases"));
    QStringList names;
    while (query.next())
        names << query.value(0).toString();
    return names;
}

bool ServerManager::hasDatabase(const QString& name) {
    const QStringList names = databaseNames();
    return names.contains(name, Qt::CaseInsensitive);
}

std::optional<DatabaseInfo> ServerManager::database(const QString& name) {
    QSqlQuery query = run(connectionName_, QStringLiteral("SELECT * FROM master.dbo.sysdatabases"));
    const QSqlRecord record = query.record();
    const int nameColumn = record.indexOf(QStringLiteral("name"));
    const int fileColumn = record.indexOf(QStringLiteral("filename"));
    int logColumn = -1;
    for (const char* column : {"logfilename", "logfile", "log_filename", "logpath", "log_path"}) {
        logColumn = record.indexOf(QLatin1String(column));
        if (logColumn >= 0)
            break;
    }
    while (query.next()) {
        const QString found = query.value(nameColumn < 0 ? 0 : nameColumn).toString();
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

void ServerManager::backupDatabase(const QString& name, const QString& file) {
    run(connectionName_, backupStatement(name, file));
}

void ServerManager::restoreDatabase(const QString& name, const QString& file,
                                    const QString& relocation, bool replace) {
    run(connectionName_, restoreStatement(name, file, parseRelocationList(relocation), replace));
}

void ServerManager::setLoginMode(int mode) {
    run(connectionName_, loginModeStatement(mode));
}

} // namespace srv
