#pragma once
// Inside of a session: its connection to the current database, the databases attached for
// three-part names, its transaction count and the statements it runs itself.
#include "server/catalog.h"
#include "server/dblock.h"
#include "server/instances.h"
#include "server/session.h"
#include "server/tsql.h"

#include <map>
#include <memory>

struct sqlite3;

namespace dbs {

// Where the values of parameter markers come from while a statement runs.
struct Bindings {
    const QVariantList* positional = nullptr;
    qsizetype next = 0; // next "?" to take
    QVariantMap named;  // "@x" / ":x" by name
    QVariant resolve(const tsql::Token& marker);
    QVariant lookup(const QString& name, bool& found) const;
};

class SessionImpl {
public:
    ~SessionImpl();

    instances::Info instance;
    std::unique_ptr<Catalog> catalog;
    QString login;
    sqlite3* db = nullptr;
    DatabaseEntry current;
    DatabaseLock currentLock;
    struct Attached {
        QString schema;
        DatabaseLock lock;
    };
    std::map<QString, Attached> attached; // by case-folded database name
    int tranCount = 0;
    int procDepth = 0;
    int lockTimeoutMs = -1; // SET LOCK_TIMEOUT: how long to wait for a lock, -1 without limit

    Outcome execute(const QString& batch, const QVariantList& positional, const QVariantMap& named);
    void run(const QString& statement, Bindings& bindings, Outcome& out);

    // session.cpp
    void open(const QString& database);
    bool hasRole(const QString& role);
    bool isDbOwner(const QString& schema);
    bool hasUser(const QString& schema);
    bool inTransaction() const;
    void requireNoTransaction(const QString& statement);
    QString schemaFor(const QString& database);
    void attachReferenced(const QString& statement);
    void detachAll();
    QString filePath(const QString& path) const;
    void runSql(const QString& statement, Bindings& bindings, Outcome& out);
    void transaction(const QList<tsql::Token>& tokens);

    // dbadmin.cpp
    void createDatabase(const QString& statement, Bindings& bindings);
    void dropDatabase(const QString& statement);
    void backup(const QString& statement, Bindings& bindings);
    void restore(const QString& statement, Bindings& bindings, Outcome& out);
    void restoreDatabase(const tsql::Restore& r);

    // procedures.cpp
    void exec(const QString& statement, Bindings& bindings, Outcome& out);
    void createProcedure(const QString& statement);
    void dropProcedure(const QString& statement);
    bool runBuiltin(const tsql::ExecCall& call);
};

} // namespace dbs
