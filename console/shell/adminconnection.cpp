/*
 * Keeps the console's single named database connection and one process-wide query slot. OpenQuery
 * replaces the slot with a new query and stores its statement. openSharedRecordset then runs it,
 * SharedRecordset hands it out, and CloseQuery finishes and drops it, so reading code must call
 * them in that order. execute, scalar and openListQuery run their own short-lived queries on the
 * same connection and throw srv::ServerError on failure.
 */
#include "console/shell/adminconnection.h"
#include "common/clientpath.h"
#include "common/messagedialog.h"
#include "common/names.h"
#include "common/servermanager.h"
#include <QSqlDatabase>

namespace admin {

namespace {

// SharedRecordset and the statement OpenQuery gave it, waiting to be opened.
std::unique_ptr<QSqlQuery>& slot() {
    static std::unique_ptr<QSqlQuery> recordset;
    return recordset;
}
QString& pendingStatement() {
    static QString statement;
    return statement;
}

} // namespace

srv::ServerError errorOf(const QSqlError& error) {
    return client::errorOf(error);
}

void openAdminConnection(const QString& serverName) {
    // Reopening replaces an earlier connection of the same name instead of failing.
    if (QSqlDatabase::contains(ConnectionName))
        closeAdminConnection();
    QSqlDatabase db =
        client::addDatabase(ConnectionName, names::AdminConnectionString + serverName);
    if (!db.open()) {
        const srv::ServerError error = errorOf(db.lastError());
        // Every QSqlDatabase copy must be released before removeDatabase, or Qt reports the
        // connection as still in use.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(ConnectionName);
        throw error;
    }
}

QSqlDatabase AdminConnection() {
    return QSqlDatabase::database(ConnectionName, false);
}

void closeAdminConnection() {
    // The shared query goes first, since it runs on the connection removed below.
    slot().reset();
    {
        // The block ends db's lifetime before removeDatabase runs.
        QSqlDatabase db = QSqlDatabase::database(ConnectionName, false);
        if (db.isValid())
            db.close();
    }
    QSqlDatabase::removeDatabase(ConnectionName);
}

void OpenQuery(const QString& statement) {
    // The previous recordset, if any, is released without an explicit close.
    slot() = std::make_unique<QSqlQuery>(AdminConnection());
    slot()->setForwardOnly(false); // static: rows can be read forwards and backwards
    pendingStatement() = statement;
}

void openSharedRecordset() {
    QSqlQuery& recordset = SharedRecordset();
    // The statement stays stored, so calling this again reruns it on the same query.
    if (!recordset.exec(pendingStatement()))
        throw errorOf(recordset.lastError());
}

QSqlQuery& SharedRecordset() {
    if (!slot())
        throw srv::ServerError(91,
                               QStringLiteral("Object variable or With block variable not set"));
    return *slot();
}

void CloseQuery() {
    // Closing twice, or closing before the statement has run, throws.
    if (!slot() || !slot()->isActive())
        throw srv::ServerError(
            3704, QStringLiteral("Operation is not allowed when the object is closed."));
    slot()->finish();
    slot().reset();
}

QSqlQuery openListQuery(const QString& statement) {
    QSqlQuery query(AdminConnection());
    query.setForwardOnly(false);
    if (!query.exec(statement))
        throw errorOf(query.lastError());
    return query;
}

bool QueryIsEmpty(msg::MessageDialog& dialog) {
    QSqlQuery& recordset = SharedRecordset();
    // The position is recorded because first() moves the recordset; seek restores it afterwards.
    const int at = recordset.at();
    const bool empty = !recordset.first();
    if (empty) {
        CloseQuery();
        dialog.show(EmptyText, msg::Error, msg::Ok, EmptyTitle);
        return true;
    }
    // Leave the recordset where the caller had it.
    recordset.seek(at);
    return false;
}

void execute(const QString& statement) {
    QSqlQuery query(AdminConnection());
    if (!query.exec(statement))
        throw errorOf(query.lastError());
}

QVariant scalar(const QString& statement) {
    QSqlQuery query(AdminConnection());
    if (!query.exec(statement))
        throw errorOf(query.lastError());
    return query.next() ? query.value(0) : QVariant();
}

QString q(const QString& value) {
    QString doubled = value;
    // For example, it's becomes it''s.
    return doubled.replace(QLatin1Char('\''), QLatin1String("''"));
}

void reportFailure(msg::MessageDialog& dialog, const srv::ServerError& error) {
    dialog.show(QString::number(error.number()) + QStringLiteral("\r\n") + error.description(),
                msg::Error, msg::Ok, QStringLiteral("Eroare"));
}

} // namespace admin
