#pragma once
// A client session on an instance of the embedded server: what one connection of a client
// library sees. A session logs on, has a current database and runs Transact-SQL batches.
#include "server/error.h"
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>

namespace dbs {

struct ConnectOptions {
    QString server;       // "MACHINE\INSTANCE" or "MACHINE"; "(local)", ".", "localhost", ...
    QString login;        // server login (ignored when trusted)
    QString password;     // its password (ignored when trusted)
    bool trusted = false; // log on as the operating-system account that owns the instance
    QString database;     // initial database; empty means the login's default (master)
};

// What a client needs to describe a column of a result set.
struct Column {
    QString name;
    QString type;      // Transact-SQL type name ("int", "nvarchar", "decimal" ...); "" unknown
    int length = 0;    // characters of a character type, bytes of a binary type; 0 unknown
    int precision = 0; // of decimal / numeric
    int scale = 0;
    bool nullable = true;
};

struct ResultSet {
    QStringList columns;
    QList<QVariantList> rows;
    QList<Column> columnInfo; // same order as columns; may be empty when nothing is known
};

// An informational message of a batch (PRINT, "Changed database context to ...", progress of
// a backup): severity 10 or less. Errors that do not end the batch use the same shape.
struct Message {
    int number = 0;
    int state = 1;
    int severity = 0;
    QString text;
    QString procedure; // the stored procedure that raised it, "" for the batch itself
    int line = 1;
    bool immediate = false; // progress of long work: a client should see it at once
};

// Receives what a batch produces, in the order it is produced, while it runs. Every call comes
// from the thread that runs the batch.
class ResultSink {
public:
    virtual ~ResultSink() = default;
    virtual void resultSet(const QList<Column>& columns) = 0; // a new result set begins
    virtual void row(const QVariantList& values) = 0;
    // A statement has finished: the rows it changed or returned, -1 when it counts none.
    virtual void done(qint64 rowCount, bool returnedRows) = 0;
    virtual void message(const Message&) {}
    // A statement failed and the batch goes on (errors that end the batch are thrown).
    virtual void error(const SqlError&) {}
    virtual void returnStatus(int) {}
    virtual void outputParameter(const QString& /*name*/, const QVariant& /*value*/) {}
};

// An argument of a stored procedure called by name.
struct ProcedureArgument {
    QString name; // "@x", or "" for a positional argument
    QVariant value;
    bool output = false;
};

struct Outcome {
    QList<ResultSet> resultSets; // every result set the batch produced, in order
    qint64 rowsAffected = -1;    // of the last data-changing statement, -1 when none ran
    QVariant lastInsertId;       // key the server assigned on the last insert, if any
};

class SessionImpl;

class Session {
public:
    // Logs on; throws SqlError (17 unknown or stopped server, 18456, 18452, 4060 ...).
    static std::unique_ptr<Session> connect(const ConnectOptions& options);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Runs one batch. Parameters: "?" markers take positional values in order; "@name" and
    // ":name" markers take named values (keys given with or without their prefix).
    // Throws SqlError; a failed statement inside an explicit transaction leaves it open.
    // Statements before the failing one in the batch stay done. A failed BACKUP or RESTORE keeps
    // the number of the error that stopped it (3154, 3201, 3241, ...); its message is followed,
    // on a new line, by the closing text of 3013 ("RESTORE DATABASE is terminating
    // abnormally."). An EXEC of a stored procedure adds only the last result set of its body.
    // onMessage, when given, receives each informational message (PRINT, progress of a BACKUP
    // or RESTORE WITH STATS ...) while the batch runs, on the calling thread.
    Outcome execute(const QString& batch, const QVariantList& positional = {},
                    const QVariantMap& named = {},
                    const std::function<void(const Message&)>& onMessage = {});

    // Runs one batch and hands everything it produces to sink as it comes. Throws SqlError
    // for an error that ends the batch.
    void execute(const QString& batch, ResultSink& sink, const QVariantList& positional = {},
                 const QVariantMap& named = {});

    // Calls a stored procedure by name (what a remote procedure call of a client asks for):
    // its result sets, return status and OUTPUT parameters go to sink.
    void callProcedure(const QString& procedure, const QList<ProcedureArgument>& arguments,
                       ResultSink& sink);

    // Asks the batch running on this session (on another thread) to stop as soon as it can;
    // it then fails with error 3617. Safe to call from any thread.
    void cancel();

    QString currentDatabase() const;
    QString loginName() const;
    QString instanceName() const;
    bool inTransaction() const;

private:
    explicit Session(std::unique_ptr<SessionImpl> impl);
    std::unique_ptr<SessionImpl> impl_;
};

} // namespace dbs
