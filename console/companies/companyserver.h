#pragma once
// What the company operations share: the server-management connection to the fixed server,
// the program and temporary folders, failures of data statements as numbered errors, and file
// copies that report like the server does.
#include "common/servermanager.h"
#include "console/shell/appcontext.h"
#include <QString>

class QSqlQuery;

namespace companies {

// Connects to the context's management server with the service login.
void connectManagement(const AppContext& ctx, srv::ServerManager& manager);

// The folder holding the shipped backups.
QString programFolder(const AppContext& ctx);
// Where the prototype is copied before a restore, and where a company is archived while it
// is re-opened, both in the context's temporary folder.
QString prototypeCopyPath(const AppContext& ctx);
QString archivePath(const AppContext& ctx);

// A failed statement of a query as the server reported it (number and description).
[[noreturn]] void throwQueryError(const QSqlQuery& query);

// Copies a file over an older copy. A missing source is error 53, any other failure 75.
void copyReplacing(const QString& from, const QString& to);
// Removes a file that may not exist; failures are ignored (the file is a temporary one).
void removeQuietly(const QString& path);

// Makes database the administration connection's current database ("USE [name]").
void useDatabase(const QString& database);
// Runs "USE [AdmVirel]" on the administration connection; a failure is ignored, because this
// runs on error paths that already report the first failure.
void backToAdminDatabase();

} // namespace companies
