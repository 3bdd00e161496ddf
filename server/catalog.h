#pragma once
// The catalog of an instance: the master database file in the instance folder. It records the
// logins (salted password hashes or trusted operating-system accounts), server role members,
// the databases with their files, the login mode and whether the instance runs. Several
// processes share it, so every question is answered from the file, never from a copy.
#include "server/error.h"
#include <QList>
#include <QString>
#include <optional>

struct sqlite3;

namespace dbs {

struct DatabaseEntry {
    QString name;
    int dbid = 0;
    QString dataPath;
    QString logPath;
    QString dataLogical;
    QString logLogical;
    QString familyId;
};

struct LoginEntry {
    QString name;
    bool trusted = false;
    QString defaultDatabase;
};

class Catalog {
public:
    static QString dataPath(const QString& instanceFolder); // <folder>/master.mdf
    static QString logPath(const QString& instanceFolder);  // <folder>/mastlog.ldf
    static bool exists(const QString& instanceFolder);
    // Creates the catalog of a new instance in `instanceFolder`.
    static void create(const QString& instanceFolder, const QString& saPassword, int loginMode,
                       const QString& osAccount);
    // The operating-system account running this process.
    static QString osAccount();

    explicit Catalog(const QString& instanceFolder); // throws SqlError when it cannot be opened
    ~Catalog();
    Catalog(const Catalog&) = delete;
    Catalog& operator=(const Catalog&) = delete;

    sqlite3* handle() const { return db_; }
    const QString& folder() const { return folder_; }

    bool running();
    void setRunning(bool running);
    int loginMode();
    void setLoginMode(int mode);
    // The TCP port the instance's network listener uses; 0 when it has none.
    int port();
    void setPort(int port);

    std::optional<LoginEntry> login(const QString& name);
    // Whether the password matches a server login (never a trusted one).
    bool checkPassword(const QString& login, const QString& password);
    void addLogin(const QString& name, const QString& password, const QString& defaultDatabase);
    bool hasServerRole(const QString& login, const QString& role); // sysadmin counts for all
    void addServerRole(const QString& login, const QString& role);

    std::optional<DatabaseEntry> database(const QString& name);
    QList<DatabaseEntry> databases();
    // The database (other than `except`) that uses `path` as data or log file.
    std::optional<DatabaseEntry> databaseUsingFile(const QString& path, const QString& except);
    int nextDatabaseId();
    void insertDatabase(const DatabaseEntry& entry);
    void updateDatabase(const DatabaseEntry& entry); // by dbid
    void removeDatabase(const QString& name);

    // Runs fn inside a write transaction of the catalog (other writers wait).
    template <typename Fn> void write(Fn fn) {
        begin();
        try {
            fn();
        } catch (...) {
            rollback();
            throw;
        }
        commit();
    }

    static const QStringList& serverRoles();

private:
    void begin();
    void commit();
    void rollback();
    QString folder_;
    sqlite3* db_ = nullptr;
};

// Tables every database holds for its users, their roles and its stored procedures; created
// when first needed. `schema` is "main" or an attached name.
void ensureSystemTables(sqlite3* db, const QString& schema);

} // namespace dbs
