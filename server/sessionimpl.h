#pragma once
// Inside of a session: its connection to the current database, the databases attached for
// three-part names, its transaction count and the statements it runs itself.
#include "server/catalog.h"
#include "server/dblock.h"
#include "server/instances.h"
#include "server/session.h"
#include "server/tsql.h"

#include <QHash>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>

struct sqlite3;
struct sqlite3_stmt;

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

    // Options and values a session keeps between batches.
    bool xactAbort = false;        // SET XACT_ABORT ON: an error rolls back and ends the batch
    bool noCount = false;          // SET NOCOUNT ON
    QVariant lastIdentity;         // @@IDENTITY
    int transactionGeneration = 0; // counts engine transactions ended by COMMIT / ROLLBACK

    // Prepared statements by their text, reused across statements and batches.
    QHash<QString, sqlite3_stmt*> statements;
    void clearStatements();

    // Cancel from another thread: the flag is read between statements, the interrupt stops
    // the engine inside one.
    std::atomic<bool> cancelRequested{false};
    std::mutex handleMutex; // guards db against cancel() while USE replaces it
    void checkCancel();

    // What the catalog said of the instance last time, and the file change counter it was
    // said at: read again only when the catalog has changed.
    int catalogFd = -1;
    quint32 catalogCounter = 0;
    bool catalogRunning = false;
    bool instanceRunning();

    // server/sql/executor.cpp: runs a batch (GO lines split it), streaming into sink; when
    // out is given, it also collects the rows and counts the old way.
    void runBatch(const QString& batch, ResultSink& sink, Outcome* out,
                  const QVariantList& positional, const QVariantMap& named);
    void callProcedure(const QString& procedure, const QList<ProcedureArgument>& arguments,
                       ResultSink& sink);

    // session.cpp
    void open(const QString& database);
    bool hasRole(const QString& role);
    bool isDbOwner(const QString& schema);
    bool hasUser(const QString& schema);
    bool inTransaction() const;
    void requireNoTransaction(const QString& statement);
    QString schemaFor(const QString& database);
    void detachAll();
    QString filePath(const QString& path) const;

    // dbadmin.cpp
    void createDatabase(const QString& statement, Bindings& bindings);
    void dropDatabase(const QString& statement);
    void backup(const QString& statement, Bindings& bindings);
    void restore(const QString& statement, Bindings& bindings, Outcome& out);
    void restoreDatabase(const tsql::Restore& r);

    // procedures.cpp
    bool runBuiltin(const tsql::ExecCall& call);
};

} // namespace dbs
