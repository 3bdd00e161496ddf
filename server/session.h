#pragma once
// A client session on an instance of the embedded server: what one connection of a client
// library sees. A session logs on, has a current database and runs Transact-SQL batches.
#include "server/error.h"
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>

namespace dbs {

struct ConnectOptions {
    QString server;       // "MACHINE\INSTANCE" or "MACHINE"; "(local)", ".", "localhost", ...
    QString login;        // server login (ignored when trusted)
    QString password;     // its password (ignored when trusted)
    bool trusted = false; // log on as the operating-system account that owns the instance
    QString database;     // initial database; empty means the login's default (master)
};

struct ResultSet {
    QStringList columns;
    QList<QVariantList> rows;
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
    Outcome execute(const QString& batch, const QVariantList& positional = {},
                    const QVariantMap& named = {});

    QString currentDatabase() const;
    QString loginName() const;
    QString instanceName() const;
    bool inTransaction() const;

private:
    explicit Session(std::unique_ptr<SessionImpl> impl);
    std::unique_ptr<SessionImpl> impl_;
};

} // namespace dbs
