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

// An operation on database or backup files under way: recorded in the catalog before any file
// is touched, removed once it is complete, finished or undone by recovery after a crash.
struct PendingOperation {
    enum Kind { Create, Drop, Restore, Backup };
    enum State { Started = 0, Decided = 1 }; // Decided: only going forward is left
    qint64 id = 0;
    QString token; // names the lock its process holds while it works
    Kind kind = Create;
    State state = Started;
    QString temporary;       // a file being written, to delete or rename into place
    DatabaseEntry entry;     // the database (name, new files, and for a restore its record)
    QString oldData, oldLog; // files a restore replaces and removes when done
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

    // Failed logons: each failure of a login counts, and the delay (milliseconds) the caller
    // waits before answering grows with them; a successful logon clears the count.
    int failedLogon(const QString& login);
    void logonSucceeded(const QString& login);

    // Operations under way (see PendingOperation). add/set/remove inside write().
    qint64 addPending(const PendingOperation& op);
    void setPendingState(qint64 id, PendingOperation::State state);
    void removePending(qint64 id);
    QList<PendingOperation> pending();
    // Whether path is a file of a registered database or of an operation under way.
    bool fileClaimed(const QString& path, const QString& exceptDatabase);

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
