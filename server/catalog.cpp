/*
 * Keeps the instance catalog in one SQLite file opened through logvfs, and every query runs
 * against that handle, so answers always come from the file. create builds the schema and seed
 * rows once; the constructor then opens the existing file, and the member functions read or change
 * logins, role membership, configuration values and registered databases. Changes that must be
 * atomic across processes go through write(), which wraps them in BEGIN IMMEDIATE and COMMIT, or
 * ROLLBACK on any exception. The failure and pending tables are created lazily, so readers first
 * check that they exist.
 */
#include "server/catalog.h"

#include "server/instances.h"
#include "server/logvfs.h"
#include "server/messages.h"
#include "server/sqlitex.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QRandomGenerator>
#include <QUuid>
#include <pwd.h>
#include <sqlite3.h>
#include <unistd.h>

namespace dbs {
namespace {

// The digest is SHA-256 over the salt bytes followed by the password's UTF-8 bytes; checkPassword
// and addLogin must build it in this same order or stored hashes stop matching.
QByteArray hashPassword(const QByteArray& salt, const QString& password) {
    return QCryptographicHash::hash(salt + password.toUtf8(), QCryptographicHash::Sha256);
}

// Sixteen bytes are filled as four 32-bit words from the system random source, so the size must
// stay a multiple of four.
QByteArray newSalt() {
    QByteArray salt(16, Qt::Uninitialized);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(salt.data()),
                                         reinterpret_cast<quint32*>(salt.data() + salt.size()));
    return salt;
}

// Column positions follow the SELECT order in DatabaseColumns; changing one without the other
// shifts every field.
DatabaseEntry entryFrom(const QVariantList& row) {
    DatabaseEntry e;
    e.name = row.value(0).toString();
    e.dbid = row.value(1).toInt();
    e.dataPath = row.value(2).toString();
    e.logPath = row.value(3).toString();
    e.dataLogical = row.value(4).toString();
    e.logLogical = row.value(5).toString();
    e.familyId = row.value(6).toString();
    return e;
}

const QString DatabaseColumns =
    QStringLiteral("SELECT name, dbid, filename, logfilename, datalogical, loglogical, familyid "
                   "FROM sysdatabases");

// Path columns are declared NOCASE so equality tests against them ignore case, matching how
// database files are compared elsewhere.
const QString PendingTable = QStringLiteral(R"(
    CREATE TABLE IF NOT EXISTS sys_pending (
        id INTEGER PRIMARY KEY,
        token TEXT NOT NULL,
        kind INTEGER NOT NULL,
        state INTEGER NOT NULL,
        temporary TEXT COLLATE NOCASE,
        name TEXT COLLATE NOCASE,
        dbid INTEGER,
        filename TEXT COLLATE NOCASE,
        logfilename TEXT COLLATE NOCASE,
        datalogical TEXT,
        loglogical TEXT,
        familyid TEXT,
        olddata TEXT COLLATE NOCASE,
        oldlog TEXT COLLATE NOCASE))");

// last holds a Julian day number, so differences between values are measured in days.
const QString FailuresTable = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS sys_logonfailures (login TEXT NOT NULL COLLATE NOCASE "
    "PRIMARY KEY, failures INTEGER NOT NULL, last REAL NOT NULL)");

} // namespace

int Catalog::failedLogon(const QString& login) {
    int failures = 0;
    // Creating the table, bumping the count and reading it back share one write transaction, so
    // two processes failing at once each see their own increment.
    write([&] {
        sqlx::exec(db_, FailuresTable);
        // A login left alone for ten minutes starts afresh.
        sqlx::exec(db_,
                   QStringLiteral("INSERT INTO sys_logonfailures VALUES (?1, 1, julianday('now')) "
                                  "ON CONFLICT (login) DO UPDATE SET failures = CASE WHEN "
                                  "julianday('now') - last > 600.0 / 86400 THEN 1 ELSE failures "
                                  "+ 1 END, last = julianday('now')"),
                   {login});
        // In the upsert above, 600.0 / 86400 is ten minutes expressed in days: a failure more than
        // ten minutes after the previous one resets the count to 1.
        failures = sqlx::scalar(db_,
                                QStringLiteral("SELECT failures FROM sys_logonfailures WHERE "
                                               "login = ?"),
                                {login})
                       .toInt();
    });
    // The first two mistakes cost nothing; then a quarter second more each, up to five.
    return failures <= 2 ? 0 : qMin(250 * (failures - 2), 5000);
}

void Catalog::logonSucceeded(const QString& login) {
    // The existence and count checks run outside a transaction, so a successful logon with nothing
    // to clear never takes the write lock.
    if (!sqlx::hasTable(db_, QStringLiteral("main"), QStringLiteral("sys_logonfailures")) ||
        sqlx::scalar(db_, QStringLiteral("SELECT count(*) FROM sys_logonfailures WHERE login = ?"),
                     {login})
                .toInt() == 0)
        return;
    write([&] {
        sqlx::exec(db_, QStringLiteral("DELETE FROM sys_logonfailures WHERE login = ?"), {login});
    });
}

// Must run inside write(); the bound values follow the column list one for one.
qint64 Catalog::addPending(const PendingOperation& op) {
    sqlx::exec(db_, PendingTable);
    const DatabaseEntry& e = op.entry;
    sqlx::exec(db_,
               QStringLiteral("INSERT INTO sys_pending (token, kind, state, temporary, name, dbid, "
                              "filename, logfilename, datalogical, loglogical, familyid, "
                              "olddata, oldlog) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
               {op.token, int(op.kind), int(op.state), op.temporary, e.name, e.dbid, e.dataPath,
                e.logPath, e.dataLogical, e.logLogical, e.familyId, op.oldData, op.oldLog});
    // id is an INTEGER PRIMARY KEY and so the rowid, which makes the last inserted rowid the new
    // record's id.
    return sqlite3_last_insert_rowid(db_);
}

void Catalog::setPendingState(qint64 id, PendingOperation::State state) {
    sqlx::exec(db_, QStringLiteral("UPDATE sys_pending SET state = ? WHERE id = ?"),
               {int(state), id});
}

void Catalog::removePending(qint64 id) {
    sqlx::exec(db_, QStringLiteral("DELETE FROM sys_pending WHERE id = ?"), {id});
}

// Returns an empty list when no operation has ever been recorded, because the table does not exist
// yet.
QList<PendingOperation> Catalog::pending() {
    QList<PendingOperation> out;
    if (!sqlx::hasTable(db_, QStringLiteral("main"), QStringLiteral("sys_pending")))
        return out;
    for (const QVariantList& r : sqlx::rows(
             db_, QStringLiteral("SELECT id, token, kind, state, temporary, name, dbid, "
                                 "filename, logfilename, datalogical, loglogical, "
                                 "familyid, olddata, oldlog FROM sys_pending ORDER BY id"))) {
        PendingOperation op;
        op.id = r.value(0).toLongLong();
        op.token = r.value(1).toString();
        // Kind and State are stored as their integer values, so reordering either enum would
        // change the meaning of records already in the file.
        op.kind = PendingOperation::Kind(r.value(2).toInt());
        op.state = PendingOperation::State(r.value(3).toInt());
        op.temporary = r.value(4).toString();
        op.entry.name = r.value(5).toString();
        op.entry.dbid = r.value(6).toInt();
        op.entry.dataPath = r.value(7).toString();
        op.entry.logPath = r.value(8).toString();
        op.entry.dataLogical = r.value(9).toString();
        op.entry.logLogical = r.value(10).toString();
        op.entry.familyId = r.value(11).toString();
        op.oldData = r.value(12).toString();
        op.oldLog = r.value(13).toString();
        out << op;
    }
    return out;
}

// A file counts as claimed when a registered database other than exceptDatabase uses it, or when
// any recorded operation names it as a new, temporary or replaced file.
bool Catalog::fileClaimed(const QString& path, const QString& exceptDatabase) {
    if (databaseUsingFile(path, exceptDatabase))
        return true;
    if (!sqlx::hasTable(db_, QStringLiteral("main"), QStringLiteral("sys_pending")))
        return false;
    // The exception name is applied only to registered databases; pending operations claim their
    // files whatever database they belong to.
    return sqlx::scalar(db_,
                        QStringLiteral("SELECT count(*) FROM sys_pending WHERE ?1 IN (filename, "
                                       "logfilename, temporary, olddata, oldlog)"),
                        {path})
               .toInt() > 0;
}

// The list is built once, on first call; C++ guarantees that initialisation of a function-local
// static happens exactly once, even under concurrent calls.
const QStringList& Catalog::serverRoles() {
    static const QStringList roles = {
        QStringLiteral("sysadmin"),     QStringLiteral("securityadmin"),
        QStringLiteral("serveradmin"),  QStringLiteral("setupadmin"),
        QStringLiteral("processadmin"), QStringLiteral("diskadmin"),
        QStringLiteral("dbcreator"),    QStringLiteral("bulkadmin")};
    return roles;
}

QString Catalog::dataPath(const QString& instanceFolder) {
    return instanceFolder + QStringLiteral("/master.mdf");
}

QString Catalog::logPath(const QString& instanceFolder) {
    return instanceFolder + QStringLiteral("/mastlog.ldf");
}

// Only the data file is checked; the log file's presence is not considered.
bool Catalog::exists(const QString& instanceFolder) {
    return QFile::exists(dataPath(instanceFolder));
}

// Tries the password entry of the effective user id first, then the USER variable, and finally the
// numeric id.
QString Catalog::osAccount() {
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name)
        return QString::fromLocal8Bit(pw->pw_name);
    const QString user = qEnvironmentVariable("USER");
    return user.isEmpty() ? QString::number(::geteuid()) : user;
}

void Catalog::create(const QString& instanceFolder, const QString& saPassword, int loginMode,
                     const QString& osAccount) {
    // create is true here, unlike the constructor, so the files are made on first use.
    sqlite3* db = logvfs::open(dataPath(instanceFolder), logPath(instanceFolder), true);
    try {
        sqlx::configure(db);
        // Schema and seed rows form one transaction: if anything fails, closing the handle below
        // rolls it back, leaving an empty file.
        sqlx::exec(db, QStringLiteral(R"(
            BEGIN;
            -- No index on name: a plain scan lists the databases in dbid order, as clients
            -- expect; names stay unique because every insert checks under the write lock.
            CREATE TABLE sysdatabases (
                name TEXT NOT NULL COLLATE NOCASE,
                dbid INTEGER PRIMARY KEY,
                filename TEXT COLLATE NOCASE,
                logfilename TEXT COLLATE NOCASE,
                datalogical TEXT COLLATE NOCASE,
                loglogical TEXT COLLATE NOCASE,
                familyid TEXT,
                crdate TEXT);
            CREATE TABLE syslogins (
                name TEXT NOT NULL COLLATE NOCASE PRIMARY KEY,
                salt BLOB,
                password BLOB,
                isntname INTEGER NOT NULL DEFAULT 0,
                dbname TEXT COLLATE NOCASE);
            CREATE TABLE sys_srvrolemembers (
                role TEXT NOT NULL COLLATE NOCASE,
                login TEXT NOT NULL COLLATE NOCASE,
                PRIMARY KEY (role, login));
            CREATE TABLE sys_config (name TEXT PRIMARY KEY, value);
        )"));
        sqlx::exec(db, PendingTable);
        // The catalog also holds the per-database user, role and procedure tables in its own main
        // schema.
        ensureSystemTables(db, QStringLiteral("main"));
        const QString now =
            QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
        // master is always dbid 1, the id that DROP DATABASE and RESTORE refuse to touch.
        sqlx::exec(db,
                   QStringLiteral("INSERT INTO sysdatabases VALUES (?, 1, ?, ?, 'master', "
                                  "'mastlog', ?, ?)"),
                   {QStringLiteral("master"), dataPath(instanceFolder), logPath(instanceFolder),
                    QUuid::createUuid().toString(QUuid::WithoutBraces), now});
        const QByteArray salt = newSalt();
        // sa gets a salted hash, while the operating-system account below gets NULL salt and
        // password with isntname 1, so checkPassword, which only looks at isntname 0, never
        // accepts a password for it.
        sqlx::exec(db, QStringLiteral("INSERT INTO syslogins VALUES ('sa', ?, ?, 0, 'master')"),
                   {salt, hashPassword(salt, saPassword)});
        sqlx::exec(db, QStringLiteral("INSERT INTO syslogins VALUES (?, NULL, NULL, 1, 'master')"),
                   {osAccount});
        // Both initial logins are sysadmin, which hasServerRole treats as holding every role.
        sqlx::exec(db, QStringLiteral("INSERT INTO sys_srvrolemembers VALUES ('sysadmin', 'sa')"));
        sqlx::exec(db, QStringLiteral("INSERT INTO sys_srvrolemembers VALUES ('sysadmin', ?)"),
                   {osAccount});
        // No TcpPort row is written; setPort adds one later with INSERT OR REPLACE, keyed on the
        // name.
        sqlx::exec(db,
                   QStringLiteral("INSERT INTO sys_config VALUES ('LoginMode', ?), "
                                  "('Running', 1)"),
                   {loginMode});
        sqlx::exec(db, QStringLiteral("COMMIT"));
    } catch (...) {
        sqlite3_close_v2(db);
        throw;
    }
    sqlite3_close_v2(db);
}

// Throws error 17 when master.mdf is missing, before opening anything.
Catalog::Catalog(const QString& instanceFolder) : folder_(instanceFolder) {
    if (!exists(instanceFolder))
        throw error(17);
    db_ = logvfs::open(dataPath(instanceFolder), logPath(instanceFolder), false);
    sqlx::configure(db_);
}

Catalog::~Catalog() {
    sqlite3_close_v2(db_);
}

// IMMEDIATE takes the write lock at the start, so a write() that reads and then writes cannot be
// blocked halfway by another process that read the same rows.
void Catalog::begin() {
    sqlx::exec(db_, QStringLiteral("BEGIN IMMEDIATE"));
}

void Catalog::commit() {
    sqlx::exec(db_, QStringLiteral("COMMIT"));
}

void Catalog::rollback() {
    // ROLLBACK is sent only while a transaction is open, so calling this after BEGIN itself failed
    // issues nothing.
    if (!sqlite3_get_autocommit(db_))
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

bool Catalog::running() {
    return sqlx::scalar(db_, QStringLiteral("SELECT value FROM sys_config WHERE name = 'Running'"))
               .toInt() == 1;
}

void Catalog::setRunning(bool running) {
    sqlx::exec(db_, QStringLiteral("UPDATE sys_config SET value = ? WHERE name = 'Running'"),
               {running ? 1 : 0});
}

int Catalog::loginMode() {
    const int mode =
        sqlx::scalar(db_, QStringLiteral("SELECT value FROM sys_config WHERE name = 'LoginMode'"))
            .toInt();
    // Any stored value other than TrustedOnly, including an unexpected one, is reported as Mixed.
    return mode == instances::TrustedOnly ? instances::TrustedOnly : instances::Mixed;
}

int Catalog::port() {
    return sqlx::scalar(db_, QStringLiteral("SELECT value FROM sys_config WHERE name = 'TcpPort'"))
        .toInt();
}

void Catalog::setPort(int port) {
    sqlx::exec(db_, QStringLiteral("INSERT OR REPLACE INTO sys_config VALUES ('TcpPort', ?)"),
               {port});
}

void Catalog::setLoginMode(int mode) {
    sqlx::exec(db_, QStringLiteral("UPDATE sys_config SET value = ? WHERE name = 'LoginMode'"),
               {mode});
}

std::optional<LoginEntry> Catalog::login(const QString& name) {
    const auto r = sqlx::rows(
        db_, QStringLiteral("SELECT name, isntname, dbname FROM syslogins WHERE name = ?"), {name});
    if (r.isEmpty())
        return std::nullopt;
    // trusted is true only when isntname is exactly 1.
    return LoginEntry{r[0].value(0).toString(), r[0].value(1).toInt() == 1,
                      r[0].value(2).toString()};
}

bool Catalog::checkPassword(const QString& login, const QString& password) {
    const auto r = sqlx::rows(
        db_, QStringLiteral("SELECT salt, password FROM syslogins WHERE name = ? AND isntname = 0"),
        {login});
    if (r.isEmpty())
        return false;
    const QByteArray expected = r[0].value(1).toByteArray();
    const QByteArray actual = hashPassword(r[0].value(0).toByteArray(), password);
    // Compare every byte, so the time taken says nothing about where they differ.
    if (expected.size() != actual.size())
        return false;
    // Every byte is XORed and ORed together, so diff stays 0 only if all bytes are equal.
    int diff = 0;
    for (qsizetype i = 0; i < actual.size(); ++i)
        diff |= expected[i] ^ actual[i];
    return diff == 0;
}

void Catalog::addLogin(const QString& name, const QString& password,
                       const QString& defaultDatabase) {
    const QByteArray salt = newSalt();
    sqlx::exec(db_, QStringLiteral("INSERT INTO syslogins VALUES (?, ?, ?, 0, ?)"),
               {name, salt, hashPassword(salt, password), defaultDatabase});
}

bool Catalog::hasServerRole(const QString& login, const QString& role) {
    // A sysadmin member passes every check; for example asking for bulkadmin succeeds for a login
    // holding only sysadmin.
    return sqlx::scalar(db_,
                        QStringLiteral("SELECT count(*) FROM sys_srvrolemembers WHERE login = ? "
                                       "AND (role = ? OR role = 'sysadmin')"),
                        {login, role})
               .toInt() > 0;
}

void Catalog::addServerRole(const QString& login, const QString& role) {
    // Values bind in the table's (role, login) order, the reverse of the parameters; OR IGNORE
    // makes a repeated grant do nothing.
    sqlx::exec(db_, QStringLiteral("INSERT OR IGNORE INTO sys_srvrolemembers VALUES (?, ?)"),
               {role, login});
}

std::optional<DatabaseEntry> Catalog::database(const QString& name) {
    const auto r = sqlx::rows(db_, DatabaseColumns + QStringLiteral(" WHERE name = ?"), {name});
    if (r.isEmpty())
        return std::nullopt;
    return entryFrom(r[0]);
}

QList<DatabaseEntry> Catalog::databases() {
    QList<DatabaseEntry> out;
    for (const QVariantList& row :
         sqlx::rows(db_, DatabaseColumns + QStringLiteral(" ORDER BY dbid")))
        out << entryFrom(row);
    return out;
}

std::optional<DatabaseEntry> Catalog::databaseUsingFile(const QString& path,
                                                        const QString& except) {
    // ?1 is matched against both file columns, and ?2 leaves out the named database, so a database
    // is not reported as using its own files.
    const auto r = sqlx::rows(db_,
                              DatabaseColumns + QStringLiteral(" WHERE (filename = ?1 OR "
                                                               "logfilename = ?1) AND name <> ?2"),
                              {path, except});
    if (r.isEmpty())
        return std::nullopt;
    return entryFrom(r[0]);
}

// Ids below 5 are never handed out: with only master (dbid 1) the next id is 5; with dbid 7 the
// highest, it is 8. After the highest database is dropped, its id can be given out again.
int Catalog::nextDatabaseId() {
    return qMax(4,
                sqlx::scalar(db_, QStringLiteral("SELECT max(dbid) FROM sysdatabases")).toInt()) +
           1;
}

void Catalog::insertDatabase(const DatabaseEntry& e) {
    // crdate is stamped here from the local clock; updateDatabase leaves it unchanged.
    sqlx::exec(db_, QStringLiteral("INSERT INTO sysdatabases VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
               {e.name, e.dbid, e.dataPath, e.logPath, e.dataLogical, e.logLogical, e.familyId,
                QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"))});
}

void Catalog::updateDatabase(const DatabaseEntry& e) {
    // Rows are matched by dbid, so this can also rename a database.
    sqlx::exec(db_,
               QStringLiteral("UPDATE sysdatabases SET name = ?, filename = ?, logfilename = ?, "
                              "datalogical = ?, loglogical = ?, familyid = ? WHERE dbid = ?"),
               {e.name, e.dataPath, e.logPath, e.dataLogical, e.logLogical, e.familyId, e.dbid});
}

void Catalog::removeDatabase(const QString& name) {
    sqlx::exec(db_, QStringLiteral("DELETE FROM sysdatabases WHERE name = ?"), {name});
}

void ensureSystemTables(sqlite3* db, const QString& schema) {
    // The schema name is quoted and prefixed, so the tables go into an attached database when
    // schema names one.
    const QString s = sqlx::quoted(schema) + u'.';
    // IF NOT EXISTS makes repeated calls harmless, which lets callers run this whenever the tables
    // may be needed.
    sqlx::exec(db, QStringLiteral(R"(
        CREATE TABLE IF NOT EXISTS %1sys_users (
            name TEXT NOT NULL COLLATE NOCASE PRIMARY KEY,
            login TEXT COLLATE NOCASE);
        CREATE TABLE IF NOT EXISTS %1sys_rolemembers (
            role TEXT NOT NULL COLLATE NOCASE,
            member TEXT NOT NULL COLLATE NOCASE,
            PRIMARY KEY (role, member));
        CREATE TABLE IF NOT EXISTS %1sys_procedures (
            name TEXT NOT NULL COLLATE NOCASE PRIMARY KEY,
            params TEXT,
            body TEXT);
    )")
                       .arg(s));
}

} // namespace dbs
