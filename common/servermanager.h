#pragma once
// Server management: logins, login mode, databases, backups and restores, done with
// Transact-SQL over a QtSql connection to master. Each operation raises ServerError (number
// and description) on failure; nothing here asks the user anything.
#include <QString>
#include <QStringList>
#include <exception>
#include <optional>
#include <string>

namespace srv {

class ServerError : public std::exception {
public:
    ServerError(int number, QString description)
        : number_(number), description_(std::move(description)),
          utf8_(QString::number(number_).toStdString() + " " + description_.toStdString()) {}
    int number() const { return number_; }
    const QString& description() const { return description_; }
    const char* what() const noexcept override { return utf8_.c_str(); }

private:
    int number_;
    QString description_;
    std::string utf8_;
};

struct DatabaseFile {
    QString logicalName;
    QString path;
};

struct DatabaseInfo {
    QString name; // as the server spells it
    QString dataFile;
    QString logFile;
};

// One (logical name, new path) pair of a relocation list.
struct Move {
    QString logicalName;
    QString path;
    bool operator==(const Move&) const = default;
};

// "[a],[b],[c],[d]" -> {(a, b), (c, d)}; a bracketed name may hold commas and "]]" stands for
// "]". Throws ServerError when the list is malformed (odd count, text outside brackets).
QList<Move> parseRelocationList(const QString& list);
// The inverse: {(a, b), (c, d)} -> "[a],[b],[c],[d]".
QString relocationList(const QList<Move>& moves);

// Statement texts, pure (tested through tables).
QString quoteName(const QString& name);    // [name], "]" doubled
QString quoteString(const QString& value); // N'value', "'" doubled
QString backupStatement(const QString& database, const QString& file);
QString restoreStatement(const QString& database, const QString& file, const QList<Move>& moves,
                         bool replace);
QString createDatabaseStatement(const QString& name, const DatabaseFile& data,
                                const DatabaseFile& log);
QString dropDatabaseStatement(const QString& name);
QString loginModeStatement(int mode);

class ServerManager {
public:
    ServerManager();
    ~ServerManager(); // disconnects
    ServerManager(const ServerManager&) = delete;
    ServerManager& operator=(const ServerManager&) = delete;

    void connect(const QString& server, const QString& login, const QString& password);
    void connectTrusted(const QString& server); // sends neither login nor password
    bool isConnected() const;
    void disconnect();

    void executeImmediate(const QString& statement);
    QStringList databaseNames();                               // in the server's order
    bool hasDatabase(const QString& name);                     // without letter case
    std::optional<DatabaseInfo> database(const QString& name); // without letter case
    void createDatabase(const QString& name, const DatabaseFile& data, const DatabaseFile& log);
    void dropDatabase(const QString& name);
    void backupDatabase(const QString& name, const QString& file); // WITH INIT
    void restoreDatabase(const QString& name, const QString& file, const QString& relocation,
                         bool replace);
    void setLoginMode(int mode); // 1 trusted only, 2 mixed
    // The folder where the server puts the files of a database created without file names:
    // the folder of the master database's data file, as the server reports it.
    QString dataFolder();

private:
    QString connectionName_;
};

} // namespace srv
