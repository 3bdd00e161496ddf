#pragma once
// The one connection to the administration database and the shared recordset the console's
// reading queries go through, one at a time.
#include <QSqlError>
#include <QSqlQuery>
#include <QString>
#include <memory>

namespace msg {
class MessageDialog;
}
namespace srv {
class ServerError;
}

namespace admin {

// Name of the QSqlDatabase connection AdminConnection.
inline const QString ConnectionName = QStringLiteral("AdminConnection");

// Opens AdminConnection with the fixed connection string followed by serverName. Throws
// srv::ServerError (number and description) when it cannot be opened.
void openAdminConnection(const QString& serverName);
QSqlDatabase AdminConnection();
void closeAdminConnection(); // for tests and program end

// SharedRecordset: a static, read-only (forward and backward) result. OpenQuery replaces
// whatever the slot held; the caller then opens it with openSharedRecordset().
void OpenQuery(const QString& statement);
void openSharedRecordset(); // throws srv::ServerError on a failing statement
QSqlQuery& SharedRecordset();
void CloseQuery();
// A static, read-only result of its own on AdminConnection, for a list that keeps its rows
// after the handler (the shared recordset is replaced by the next query). Throws
// srv::ServerError when the statement fails.
QSqlQuery openListQuery(const QString& statement);
// True (after closing the recordset and showing the technical-error message) when the
// recordset holds no rows.
bool QueryIsEmpty(msg::MessageDialog& dialog);

// Runs a data-changing statement on AdminConnection. Throws srv::ServerError.
void execute(const QString& statement);
// Runs a query and returns its first row's first column (invalid QVariant when no row).
QVariant scalar(const QString& statement);

// Single quotes doubled, for a value put between quotes in a statement.
QString q(const QString& value);

// The error of the last failed statement of a query or connection, as number and description.
srv::ServerError errorOf(const QSqlError& error);
// Reports a failure through the message dialog: its number, a line break and its description,
// error icon, OK, title "Eroare".
void reportFailure(msg::MessageDialog& dialog, const srv::ServerError& error);

// The technical-error message of an empty recordset.
inline const QString EmptyText =
    QStringLiteral("A aparut o eroare sunati la departamentul tehnic! ");
inline const QString EmptyTitle = QStringLiteral("Parola Gresita");

} // namespace admin
