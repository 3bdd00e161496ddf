/*
 * Logs a client on to an instance and keeps the per-session state that statements run against.
 * connect resolves the instance, opens its catalog, runs recovery, checks the login and opens the
 * starting database. SessionImpl holds one engine connection to the current database, guarded by a
 * shared DatabaseLock; other databases are attached to that connection on demand for three-part
 * names, each with its own lock. Bindings supplies values for parameter markers, and
 * instanceRunning caches the catalog's answer until the catalog file changes.
 */
#include "server/session.h"

#include "server/authorizer.h"
#include "server/logvfs.h"
#include "server/messages.h"
#include "server/recovery.h"
#include "server/sessionimpl.h"
#include "server/sql/functions.h"
#include "server/sqlitex.h"

#include <QDir>
#include <QFileInfo>
#include <fcntl.h>
#include <QThread>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace dbs {

// ---- Bindings -------------------------------------------------------------------------------

QVariant Bindings::lookup(const QString& name, bool& found) const {
    found = true;
    // Exact keys are tried first, with the name bare, then with each prefix. QVariantMap lookup is
    // case-sensitive, so the loop below strips one prefix and compares without case: name "Id"
    // finds key ":id" only there.
    for (const QString& key : {name, u'@' + name, u':' + name}) {
        const auto it = named.constFind(key);
        if (it != named.constEnd())
            return *it;
    }
    for (auto it = named.constBegin(); it != named.constEnd(); ++it) {
        QString key = it.key();
        if (key.startsWith(u'@') || key.startsWith(u':'))
            key = key.mid(1);
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return *it;
    }
    found = false;
    return {};
}

QVariant Bindings::resolve(const tsql::Token& marker) {
    const QString& text = marker.text;
    if (text.startsWith(u'?')) {
        // A bare "?" takes the next value in order and advances next; "?3" takes index 2 and
        // leaves next alone. "?0" or "?x" gives index -1 and fails with 8178.
        const qsizetype index = text.size() > 1 ? text.mid(1).toLongLong() - 1 : next++;
        if (!positional || index < 0 || index >= positional->size())
            throw error(8178, {QString::number(index + 1)});
        return positional->at(index);
    }
    bool found = false;
    // The marker keeps its "@" or ":" as written; lookup gets the name without it.
    const QVariant v = lookup(text.mid(1), found);
    if (!found)
        throw error(137, {text});
    return v;
}

// ---- SessionImpl: databases -----------------------------------------------------------------

SessionImpl::~SessionImpl() {
    // A session that ends inside a transaction rolls it back.
    clearStatements();
    if (catalogFd >= 0)
        ::close(catalogFd);
    if (db) {
        // An engine transaction still open is rolled back explicitly before the connection closes.
        if (!sqlite3_get_autocommit(db))
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close_v2(db);
    }
}

void SessionImpl::clearStatements() {
    // Prepared statements belong to the connection in db, so open() clears them before replacing
    // it.
    for (sqlite3_stmt* stmt : std::as_const(statements))
        sqlite3_finalize(stmt);
    statements.clear();
}

void SessionImpl::checkCancel() {
    // exchange consumes the request, so one cancel() stops one batch and later batches run
    // normally.
    if (cancelRequested.exchange(false))
        throw error(3617);
}

bool SessionImpl::instanceRunning() {
    // The catalog's header holds a counter every committed change moves on: while it stands
    // still, what was read from the catalog holds. A catalog deleted or replaced stops the
    // instance.
    const QString path = Catalog::dataPath(instance.folder);
    struct stat st {};
    // A link count of 0 means the catalog file was deleted or replaced while this descriptor held
    // it; reopening by path reads the new file, and counter 0 forces a fresh query.
    if (catalogFd >= 0 && (::fstat(catalogFd, &st) != 0 || st.st_nlink == 0)) {
        ::close(catalogFd);
        catalogFd = -1;
        catalogCounter = 0;
    }
    if (catalogFd < 0) {
        catalogFd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
        if (catalogFd < 0)
            return false;
    }
    unsigned char header[4];
    // Bytes 24..27 of an SQLite database header are its file change counter, big-endian. A short
    // read reports not running and keeps the cache.
    if (::pread(catalogFd, header, sizeof header, 24) != qsizetype(sizeof header))
        return false;
    const quint32 counter = (quint32(header[0]) << 24) | (quint32(header[1]) << 16) |
                            (quint32(header[2]) << 8) | header[3];
    // catalogCounter 0 means nothing has been read yet, so the first call always asks the catalog.
    if (counter != catalogCounter || catalogCounter == 0) {
        catalogRunning = catalog->running();
        catalogCounter = counter;
    }
    return catalogRunning;
}

bool SessionImpl::hasRole(const QString& role) {
    return catalog->hasServerRole(login, role);
}

bool SessionImpl::hasUser(const QString& schema) {
    // A database without sys_users has no users, so only sysadmin can use it.
    if (!sqlx::hasTable(db, schema, QStringLiteral("sys_users")))
        return false;
    return sqlx::scalar(db,
                        QStringLiteral("SELECT count(*) FROM %1.sys_users WHERE login = ?")
                            .arg(sqlx::quoted(schema)),
                        {login})
               .toInt() > 0;
}

bool SessionImpl::isDbOwner(const QString& schema) {
    if (hasRole(QStringLiteral("sysadmin")))
        return true;
    if (!sqlx::hasTable(db, schema, QStringLiteral("sys_rolemembers")))
        return false;
    return sqlx::scalar(db,
                        QStringLiteral("SELECT count(*) FROM %1.sys_rolemembers r JOIN "
                                       "%1.sys_users u ON u.name = r.member WHERE r.role = "
                                       "'db_owner' AND u.login = ?")
                            .arg(sqlx::quoted(schema)),
                        {login})
               .toInt() > 0;
}

bool SessionImpl::inTransaction() const {
    // An engine transaction begun outside the counter, or a running procedure, also counts.
    return tranCount > 0 || procDepth > 0 || (db && !sqlite3_get_autocommit(db));
}

void SessionImpl::requireNoTransaction(const QString& statement) {
    if (inTransaction())
        throw error(226, {statement});
}

QString SessionImpl::filePath(const QString& path) const {
    const QString p = path.trimmed();
    // Relative paths resolve against the instance folder; cleanPath folds "..": "data/../x.mdf"
    // becomes the folder plus "/x.mdf".
    const QString absolute =
        QDir::isRelativePath(p) ? QDir(instance.folder).absoluteFilePath(p) : p;
    return QDir::cleanPath(absolute);
}

void SessionImpl::open(const QString& database) {
    auto entry = catalog->database(database);
    if (!entry)
        throw error(911, {database});
    DatabaseLock lock;
    if (!lock.lockShared(DatabaseLock::pathFor(instance.folder, entry->name), lockTimeoutMs))
        throw error(1222);
    // The first lookup only found the lock's name; the entry is read again under the lock.
    entry = catalog->database(database); // it may have been dropped or restored meanwhile
    if (!entry)
        throw error(911, {database});
    // The new connection is fully configured before it replaces db; any failure closes it and
    // leaves the session as it was.
    sqlite3* next = logvfs::open(entry->dataPath, entry->logPath, false, &lockTimeoutMs);
    try {
        sqlx::configure(next, &lockTimeoutMs);
        authorizer::install(next, catalog.get(), login, entry->name, entry->dbid == 1);
        sql::registerFunctions(next);
        clearStatements();
        std::lock_guard guard(handleMutex);
        // Swapping under handleMutex keeps cancel() from interrupting a handle being replaced.
        // Afterwards next holds the old connection, or null on the first open.
        std::swap(db, next);
        try {
            // hasUser queries "main" of the new connection. The database with dbid 1 is open to
            // every login. On denial the swap is undone, so the outer catch closes the new
            // connection.
            if (entry->dbid != 1 && !hasRole(QStringLiteral("sysadmin")) &&
                !hasUser(QStringLiteral("main")))
                throw error(916, {login, entry->name});
        } catch (...) {
            std::swap(db, next);
            throw;
        }
    } catch (...) {
        sqlite3_close_v2(next);
        throw;
    }
    // The previous database is left: its attachments go with its connection.
    attached.clear();
    if (next)
        sqlite3_close_v2(next);
    current = *entry;
    // The shared lock now follows the new current database.
    currentLock = std::move(lock);
}

QString SessionImpl::schemaFor(const QString& database) {
    // The current database needs no schema prefix.
    if (database.compare(current.name, Qt::CaseInsensitive) == 0)
        return {};
    const QString key = database.toCaseFolded();
    if (const auto it = attached.find(key); it != attached.end())
        return it->second.schema;
    const auto entry = catalog->database(database);
    if (!entry)
        throw error(911, {database});
    // SQLite cannot ATTACH inside a transaction, so a database must first be attached by a
    // statement run in autocommit.
    if (!sqlite3_get_autocommit(db))
        throw error(50000, {QStringLiteral("The database '%1' must be used once outside a "
                                           "transaction before a transaction can use it.")
                                .arg(entry->name)});
    // The catalog is attached read-only and takes no database lock.
    if (entry->dbid == 1) {
        // The catalog: everyone may read it, nobody writes it through a statement.
        sqlx::exec(db, QStringLiteral("ATTACH ? AS master"),
                   {sqlx::attachUri(entry->dataPath, true)});
        attached.emplace(key, Attached{QStringLiteral("master"), DatabaseLock()});
        return QStringLiteral("master");
    }
    Attached a;
    if (!a.lock.lockShared(DatabaseLock::pathFor(instance.folder, entry->name), lockTimeoutMs))
        throw error(1222);
    // Checked after the lock, so a file removed by a concurrent drop reports 911.
    if (!QFileInfo::exists(entry->dataPath))
        throw error(911, {database});
    logvfs::setLogPath(entry->dataPath, entry->logPath);
    a.schema = entry->name;
    sqlx::exec(db, QStringLiteral("ATTACH ? AS %1").arg(sqlx::quoted(a.schema)),
               {sqlx::attachUri(entry->dataPath, false)});
    // A denied database is detached again, so the connection never holds one that is missing from
    // attached.
    if (!hasRole(QStringLiteral("sysadmin")) && !hasUser(a.schema)) {
        sqlx::exec(db, QStringLiteral("DETACH %1").arg(sqlx::quoted(a.schema)));
        throw error(916, {login, entry->name});
    }
    const QString schema = a.schema;
    attached.emplace(key, std::move(a));
    return schema;
}

void SessionImpl::detachAll() {
    // DETACH fails inside a transaction; attachments that fail to detach stay listed for a later
    // call.
    if (!db || !sqlite3_get_autocommit(db))
        return;
    for (auto it = attached.begin(); it != attached.end();) {
        if (sqlite3_exec(db, ("DETACH " + sqlx::quoted(it->second.schema)).toUtf8().constData(),
                         nullptr, nullptr, nullptr) == SQLITE_OK)
            it = attached.erase(it);
        else
            ++it;
    }
}

// ---- Session ---------------------------------------------------------------------------------

Session::Session(std::unique_ptr<SessionImpl> impl) : impl_(std::move(impl)) {}

Session::~Session() = default;

std::unique_ptr<Session> Session::connect(const ConnectOptions& options) {
    const auto info = instances::resolve(options.server);
    if (!info || !info->running)
        throw error(17);
    auto impl = std::make_unique<SessionImpl>();
    impl->instance = *info;
    impl->catalog = std::make_unique<Catalog>(info->folder);
    Catalog& catalog = *impl->catalog;
    // Runs before authentication, so every connect finishes or undoes what a killed process left
    // recorded.
    recovery::run(catalog); // what a crashed process left half done
    std::optional<LoginEntry> login;
    if (options.trusted) {
        // The account's name exactly: "H4owner" is not "h4owner".
        const QString account = Catalog::osAccount();
        login = catalog.login(account);
        if (!login || !login->trusted || login->name != account)
            throw error(18456, {account});
    } else {
        if (catalog.loginMode() == instances::TrustedOnly)
            throw error(18452, {options.login});
        login = catalog.login(options.login);
        // A trusted login cannot log on with a password.
        if (!login || login->trusted || !catalog.checkPassword(login->name, options.password)) {
            // Guessing passwords gets slower with every miss.
            QThread::msleep(ulong(catalog.failedLogon(options.login)));
            throw error(18456, {options.login});
        }
        catalog.logonSucceeded(login->name);
    }
    impl->login = login->name;
    // An empty or blank name means the login's default database, or master when it has none.
    const bool useDefault = options.database.trimmed().isEmpty();
    const QString database =
        useDefault
            ? (login->defaultDatabase.isEmpty() ? QStringLiteral("master") : login->defaultDatabase)
            : options.database.trimmed();
    try {
        impl->open(database);
    } catch (const SqlError& e) {
        // Errors that mean the database cannot be used become 4064 for the default database or
        // 4060 naming the requested one.
        if (e.number() == 911 || e.number() == 916 || e.number() == 927 || e.number() == 5120)
            throw useDefault ? error(4064) : error(4060, {database});
        throw;
    }
    return std::unique_ptr<Session>(new Session(std::move(impl)));
}

namespace {

// Collects a batch's results the way the first clients of the server read them.
class CollectingSink : public ResultSink {
public:
    explicit CollectingSink(Outcome& out) : out_(out) {}
    void resultSet(const QList<Column>& columns) override {
        ResultSet set;
        for (const Column& c : columns)
            set.columns << c.name;
        set.columnInfo = columns;
        out_.resultSets << set;
    }
    void row(const QVariantList& values) override { out_.resultSets.last().rows << values; }
    void done(qint64, bool) override {}
    void error(const SqlError& e) override {
        // Only the first error a batch reports is kept; execute rethrows it after the batch ends.
        if (!first)
            first = e;
    }
    std::optional<SqlError> first;

private:
    Outcome& out_;
};

} // namespace

Outcome Session::execute(const QString& batch, const QVariantList& positional,
                         const QVariantMap& named) {
    Outcome out;
    CollectingSink sink(out);
    // Passing out makes runBatch also fill rowsAffected and lastInsertId.
    impl_->runBatch(batch, sink, &out, positional, named);
    // An error that let the batch go on is still the caller's to see.
    if (sink.first)
        throw *sink.first;
    return out;
}

void Session::execute(const QString& batch, ResultSink& sink, const QVariantList& positional,
                      const QVariantMap& named) {
    impl_->runBatch(batch, sink, nullptr, positional, named);
}

void Session::callProcedure(const QString& procedure, const QList<ProcedureArgument>& arguments,
                            ResultSink& sink) {
    impl_->callProcedure(procedure, arguments, sink);
}

void Session::cancel() {
    // The flag is set first so that a batch between statements sees it; the interrupt, under
    // handleMutex, stops the engine inside a statement without racing a USE that replaces db.
    impl_->cancelRequested = true;
    std::lock_guard guard(impl_->handleMutex);
    if (sqlite3* db = impl_->db)
        sqlite3_interrupt(db);
}

QString Session::currentDatabase() const {
    return impl_->current.name;
}

QString Session::loginName() const {
    return impl_->login;
}

QString Session::instanceName() const {
    return impl_->instance.name;
}

bool Session::inTransaction() const {
    // Only explicit transactions counted by tranCount, unlike SessionImpl::inTransaction, which
    // also counts procedures and engine transactions.
    return impl_->tranCount > 0;
}

} // namespace dbs
