#pragma once
// The QtSql driver over the embedded server. After registerDriver(), QSqlDatabase::addDatabase
// (DriverName, ...) gives connections whose setDatabaseName takes a connection string such as
// "Provider=SQLOLEDB.1;User ID=Virel;Password =...;Initial Catalog=AdmVirel;Data Source=
// (local)\Lumeda" (keys without letter case and trimmed, values trimmed; "Integrated Security=SSPI"
// or "Trusted_Connection=yes" for a trusted logon), or host name / user / password set one by one.
// lastError().nativeErrorCode() is the server's error number as text, databaseText() its message.

namespace dbs::qt {

inline constexpr const char* DriverName = "QDBS";

// Informational messages of a statement (PRINT, "25 percent processed." of a BACKUP or RESTORE
// WITH STATS ...) while it runs: after subscribeToNotification(MessageNotification), the driver
// emits notification(MessageNotification, QSqlDriver::SelfSource, text) for each, on the thread
// that runs the statement, before exec() returns.
inline constexpr const char* MessageNotification = "message";

// Registers the driver with QSqlDatabase (idempotent). Call before addDatabase.
void registerDriver();

} // namespace dbs::qt
