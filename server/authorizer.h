#pragma once
// What a client's statement may do to a database, checked by SQLite as each statement is
// prepared: the system tables (the catalog `master` whole, and sys_users, sys_rolemembers and
// sys_procedures of every database) change only through the server's own code, password
// hashes read as NULL, and defining tables, views, indexes and triggers needs db_owner or
// db_ddladmin in the database, or sysadmin.
//
// The server's own statements (everything run through sqlx::exec, sqlx::rows and sqlx::scalar)
// raise a flag for the thread while they run; client statements are prepared without it.
#include "server/error.h"
#include <QString>
#include <optional>

struct sqlite3;

namespace dbs {
class Catalog;
}

namespace dbs::authorizer {

// Installs the checks on a session's connection to `database`. `mainIsMaster`: that database is
// the catalog. `catalog` (which outlives the connection) answers the server roles of `login`.
void install(sqlite3* db, Catalog* catalog, const QString& login, const QString& database,
             bool mainIsMaster);

// While one lives, statements prepared on this thread are the server's own.
class ServerStatements {
public:
    ServerStatements();
    ~ServerStatements();
    ServerStatements(const ServerStatements&) = delete;
    ServerStatements& operator=(const ServerStatements&) = delete;
};

// The error of the last statement the checks refused on db, if any (taken once).
std::optional<SqlError> takeRefusal(sqlite3* db);

// Whether `table` of a database is one of the server's own tables (names without case).
bool isSystemTable(const QString& table, bool inMaster);

} // namespace dbs::authorizer
