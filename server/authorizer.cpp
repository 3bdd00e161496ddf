#include "server/authorizer.h"

#include "server/catalog.h"
#include "server/messages.h"

#include <QStringList>
#include <map>
#include <memory>
#include <mutex>
#include <sqlite3.h>

namespace dbs::authorizer {
namespace {

thread_local int serverDepth = 0;

struct Policy {
    sqlite3* db = nullptr;
    Catalog* catalog = nullptr;
    QString login;
    QString database; // name of the connection's main database
    bool mainIsMaster = false;
    std::optional<SqlError> refusal;
};

// One policy per open connection. A closed connection's address may come back for a new one,
// whose install() replaces the stale policy, so this never holds more than the live connections.
struct Registry {
    std::mutex mutex;
    std::map<sqlite3*, std::unique_ptr<Policy>> policies;
};

Registry& registry() {
    static Registry r;
    return r;
}

QString text(const char* s) {
    return s ? QString::fromUtf8(s) : QString();
}

bool isMaster(const Policy& p, const QString& schema) {
    if (schema.compare(u"master", Qt::CaseInsensitive) == 0)
        return true;
    return p.mainIsMaster && schema.compare(u"main", Qt::CaseInsensitive) == 0;
}

QString databaseOf(const Policy& p, const QString& schema) {
    return schema.compare(u"main", Qt::CaseInsensitive) == 0 ? p.database : schema;
}

// db_owner or db_ddladmin of the database attached as `schema`. Asked on a connection of its
// own: the checks run while SQLite prepares a statement, when the session's connection must
// not be used.
bool isDdlMember(sqlite3* db, const Policy& p, const QString& schema) {
    const char* file = sqlite3_db_filename(db, schema.toUtf8().constData());
    if (!file || !*file)
        return false;
    sqlite3* reader = nullptr;
    bool member = false;
    if (sqlite3_open_v2(file, &reader, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(reader, 2000);
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(reader,
                               "SELECT count(*) FROM sys_rolemembers r JOIN sys_users u "
                               "ON u.name = r.member COLLATE NOCASE WHERE lower(r.role) IN "
                               "('db_owner', 'db_ddladmin') AND u.login = ?1 COLLATE NOCASE",
                               -1, &stmt, nullptr) == SQLITE_OK) {
            const QByteArray login = p.login.toUtf8();
            sqlite3_bind_text(stmt, 1, login.constData(), int(login.size()), SQLITE_TRANSIENT);
            member = sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_int(stmt, 0) > 0;
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close_v2(reader);
    return member;
}

bool maySysadmin(const Policy& p) {
    try {
        return p.catalog && p.catalog->hasServerRole(p.login, QStringLiteral("sysadmin"));
    } catch (const SqlError&) {
        return false;
    }
}

const char* ddlName(int action) {
    switch (action) {
    case SQLITE_CREATE_TABLE:
        return "CREATE TABLE";
    case SQLITE_CREATE_INDEX:
        return "CREATE INDEX";
    case SQLITE_CREATE_VIEW:
        return "CREATE VIEW";
    case SQLITE_CREATE_TRIGGER:
        return "CREATE TRIGGER";
    case SQLITE_DROP_TABLE:
        return "DROP TABLE";
    case SQLITE_DROP_INDEX:
        return "DROP INDEX";
    case SQLITE_DROP_VIEW:
        return "DROP VIEW";
    case SQLITE_DROP_TRIGGER:
        return "DROP TRIGGER";
    case SQLITE_ALTER_TABLE:
        return "ALTER TABLE";
    default:
        return nullptr;
    }
}

SqlError adHocUpdate() {
    return SqlError(259, 16, QStringLiteral("Ad hoc updates to system catalogs are not allowed."));
}

// Pragmas whose argument names what to describe rather than a new value.
bool describes(const QString& pragma) {
    static const QStringList names = {
        QStringLiteral("table_info"),        QStringLiteral("table_xinfo"),
        QStringLiteral("index_list"),        QStringLiteral("index_info"),
        QStringLiteral("index_xinfo"),       QStringLiteral("foreign_key_list"),
        QStringLiteral("foreign_key_check"), QStringLiteral("integrity_check"),
        QStringLiteral("quick_check")};
    return names.contains(pragma, Qt::CaseInsensitive);
}

int refuse(Policy& p, SqlError e) {
    p.refusal = std::move(e);
    return SQLITE_DENY;
}

int check(void* data, int action, const char* a1, const char* a2, const char* a3, const char*) {
    Policy& p = *static_cast<Policy*>(data);
    const bool server = serverDepth > 0;
    const QString schema = text(a3);
    switch (action) {
    case SQLITE_READ:
        // Password hashes are for the logon check alone, which reads the catalog itself.
        if (isMaster(p, schema) && text(a1).compare(u"syslogins", Qt::CaseInsensitive) == 0 &&
            (text(a2).compare(u"password", Qt::CaseInsensitive) == 0 ||
             text(a2).compare(u"salt", Qt::CaseInsensitive) == 0))
            return SQLITE_IGNORE;
        return SQLITE_OK;
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
        if (!server && isSystemTable(text(a1), isMaster(p, schema)))
            return refuse(p, adHocUpdate());
        // Stored procedures are defined by the server's CREATE / ALTER / DROP PROCEDURE, for
        // those who may define objects in the database.
        if (server && text(a1).compare(u"sys_procedures", Qt::CaseInsensitive) == 0 &&
            !maySysadmin(p) && !isDdlMember(p.db, p, schema))
            return refuse(p,
                          error(262, {action == SQLITE_DELETE ? QStringLiteral("DROP PROCEDURE")
                                                              : QStringLiteral("CREATE PROCEDURE"),
                                      databaseOf(p, schema)}));
        return SQLITE_OK;
    case SQLITE_ATTACH:
        return server ? SQLITE_OK : refuse(p, adHocUpdate());
    case SQLITE_PRAGMA:
        // Reading a setting or describing a table is harmless; changing a setting is the
        // server's business.
        return server || !a2 || describes(text(a1)) ? SQLITE_OK : refuse(p, adHocUpdate());
    default:
        break;
    }
    const char* ddl = ddlName(action);
    if (!ddl || server)
        return SQLITE_OK;
    // a1 names the table for tables, else the index, view or trigger with its table in a2;
    // ALTER TABLE gives the database in a1 and the table in a2.
    const QString table =
        action == SQLITE_CREATE_TABLE || action == SQLITE_DROP_TABLE ? text(a1) : text(a2);
    const bool master = isMaster(p, schema);
    if (master || isSystemTable(table, false))
        return refuse(p, adHocUpdate());
    if (schema.compare(u"temp", Qt::CaseInsensitive) == 0)
        return SQLITE_OK;
    if (maySysadmin(p) || isDdlMember(p.db, p, schema))
        return SQLITE_OK;
    return refuse(p, error(262, {QString::fromLatin1(ddl), databaseOf(p, schema)}));
}

} // namespace

bool isSystemTable(const QString& table, bool inMaster) {
    if (table.startsWith(u"sqlite_", Qt::CaseInsensitive))
        return false; // SQLite guards its own schema; DDL writes it on the client's behalf
    if (inMaster)
        return true;
    return table.compare(u"sys_users", Qt::CaseInsensitive) == 0 ||
           table.compare(u"sys_rolemembers", Qt::CaseInsensitive) == 0 ||
           table.compare(u"sys_procedures", Qt::CaseInsensitive) == 0;
}

void install(sqlite3* db, Catalog* catalog, const QString& login, const QString& database,
             bool mainIsMaster) {
    auto policy = std::make_unique<Policy>();
    policy->db = db;
    policy->catalog = catalog;
    policy->login = login;
    policy->database = database;
    policy->mainIsMaster = mainIsMaster;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    sqlite3_set_authorizer(db, check, policy.get());
    r.policies[db] = std::move(policy);
}

std::optional<SqlError> takeRefusal(sqlite3* db) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.policies.find(db);
    if (it == r.policies.end() || !it->second->refusal)
        return std::nullopt;
    std::optional<SqlError> e = std::move(it->second->refusal);
    it->second->refusal.reset();
    return e;
}

ServerStatements::ServerStatements() {
    ++serverDepth;
}

ServerStatements::~ServerStatements() {
    --serverDepth;
}

} // namespace dbs::authorizer
