#include "server/session.h"

#include "server/authorizer.h"
#include "server/logvfs.h"
#include "server/messages.h"
#include "server/recovery.h"
#include "server/sessionimpl.h"
#include "server/sqlitex.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <sqlite3.h>

using namespace Qt::StringLiterals;

namespace dbs {

// ---- Bindings -------------------------------------------------------------------------------

QVariant Bindings::lookup(const QString& name, bool& found) const {
    found = true;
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
        const qsizetype index = text.size() > 1 ? text.mid(1).toLongLong() - 1 : next++;
        if (!positional || index < 0 || index >= positional->size())
            throw error(8178, {QString::number(index + 1)});
        return positional->at(index);
    }
    bool found = false;
    const QVariant v = lookup(text.mid(1), found);
    if (!found)
        throw error(137, {text});
    return v;
}

// ---- SessionImpl: databases -----------------------------------------------------------------

SessionImpl::~SessionImpl() {
    if (db) {
        if (!sqlite3_get_autocommit(db))
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close_v2(db);
    }
}

bool SessionImpl::hasRole(const QString& role) {
    return catalog->hasServerRole(login, role);
}

bool SessionImpl::hasUser(const QString& schema) {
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
    return tranCount > 0 || procDepth > 0 || (db && !sqlite3_get_autocommit(db));
}

void SessionImpl::requireNoTransaction(const QString& statement) {
    if (inTransaction())
        throw error(226, {statement});
}

QString SessionImpl::filePath(const QString& path) const {
    const QString p = path.trimmed();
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
    entry = catalog->database(database); // it may have been dropped or restored meanwhile
    if (!entry)
        throw error(911, {database});
    sqlite3* next = logvfs::open(entry->dataPath, entry->logPath, false, &lockTimeoutMs);
    try {
        sqlx::configure(next, &lockTimeoutMs);
        authorizer::install(next, catalog.get(), login, entry->name, entry->dbid == 1);
        std::swap(db, next);
        try {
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
    currentLock = std::move(lock);
}

QString SessionImpl::schemaFor(const QString& database) {
    if (database.compare(current.name, Qt::CaseInsensitive) == 0)
        return {};
    const QString key = database.toCaseFolded();
    if (const auto it = attached.find(key); it != attached.end())
        return it->second.schema;
    const auto entry = catalog->database(database);
    if (!entry)
        throw error(911, {database});
    if (!sqlite3_get_autocommit(db))
        throw error(50000, {QStringLiteral("The database '%1' must be used once outside a "
                                           "transaction before a transaction can use it.")
                                .arg(entry->name)});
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
    if (!QFileInfo::exists(entry->dataPath))
        throw error(911, {database});
    logvfs::setLogPath(entry->dataPath, entry->logPath);
    a.schema = entry->name;
    sqlx::exec(db, QStringLiteral("ATTACH ? AS %1").arg(sqlx::quoted(a.schema)),
               {sqlx::attachUri(entry->dataPath, false)});
    if (!hasRole(QStringLiteral("sysadmin")) && !hasUser(a.schema)) {
        sqlx::exec(db, QStringLiteral("DETACH %1").arg(sqlx::quoted(a.schema)));
        throw error(916, {login, entry->name});
    }
    const QString schema = a.schema;
    attached.emplace(key, std::move(a));
    return schema;
}

void SessionImpl::attachReferenced(const QString& statement) {
    if (!sqlite3_get_autocommit(db))
        return;
    for (const QString& name : tsql::referencedDatabases(statement)) {
        try {
            schemaFor(name);
        } catch (const SqlError&) {
            // Reported by the statement itself when it runs.
        }
    }
}

void SessionImpl::detachAll() {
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

// ---- SessionImpl: statements ----------------------------------------------------------------

namespace {

bool isDataChange(const QString& word) {
    return word == u"INSERT" || word == u"UPDATE" || word == u"DELETE";
}

const QStringList& passThrough() {
    static const QStringList words = {QStringLiteral("SELECT"),  QStringLiteral("INSERT"),
                                      QStringLiteral("UPDATE"),  QStringLiteral("DELETE"),
                                      QStringLiteral("WITH"),    QStringLiteral("VALUES"),
                                      QStringLiteral("ANALYZE"), QStringLiteral("REINDEX")};
    return words;
}

// Words that start statements this server does not run; anything else first in a statement
// is taken as the name of a procedure to call.
const QStringList& otherStatements() {
    static const QStringList words = {
        QStringLiteral("DECLARE"),   QStringLiteral("IF"),         QStringLiteral("WHILE"),
        QStringLiteral("PRINT"),     QStringLiteral("RAISERROR"),  QStringLiteral("GRANT"),
        QStringLiteral("REVOKE"),    QStringLiteral("DENY"),       QStringLiteral("TRUNCATE"),
        QStringLiteral("DBCC"),      QStringLiteral("CHECKPOINT"), QStringLiteral("RETURN"),
        QStringLiteral("GOTO"),      QStringLiteral("WAITFOR"),    QStringLiteral("OPEN"),
        QStringLiteral("FETCH"),     QStringLiteral("CLOSE"),      QStringLiteral("DEALLOCATE"),
        QStringLiteral("KILL"),      QStringLiteral("SHUTDOWN"),   QStringLiteral("PRAGMA"),
        QStringLiteral("ATTACH"),    QStringLiteral("DETACH"),     QStringLiteral("VACUUM"),
        QStringLiteral("REPLACE"),   QStringLiteral("EXPLAIN"),    QStringLiteral("SAVE"),
        QStringLiteral("END"),       QStringLiteral("MERGE"),      QStringLiteral("READTEXT"),
        QStringLiteral("WRITETEXT"), QStringLiteral("UPDATETEXT"), QStringLiteral("BULK"),
        QStringLiteral("LOAD"),      QStringLiteral("DUMP"),       QStringLiteral("RECONFIGURE")};
    return words;
}

[[noreturn]] void unsupported(const QString& statement) {
    const QString shown = statement.simplified().left(60);
    throw error(50000,
                {QStringLiteral("The statement '%1' is not supported by this server.").arg(shown)});
}

// Bare REINDEX and ANALYZE act on every database attached to the connection: the other
// databases a batch names and the catalog, which is attached read-only and makes them fail.
// Here they mean the current database ("main") only. ANALYZE takes a schema; REINDEX has no
// form for a whole schema, so it names every table of the current database that has an index.
QString onCurrentDatabaseOnly(sqlite3* db, const QString& word) {
    if (word == u"ANALYZE")
        return QStringLiteral("ANALYZE main");
    QStringList statements;
    for (const QVariantList& row :
         sqlx::rows(db, QStringLiteral("SELECT DISTINCT tbl_name FROM main.sqlite_schema "
                                       "WHERE type = 'index' ORDER BY tbl_name")))
        statements << QStringLiteral("REINDEX main.") + sqlx::quoted(row.value(0).toString());
    return statements.join(u';');
}

} // namespace

void SessionImpl::runSql(const QString& statement, Bindings& bindings, Outcome& out) {
    const QList<tsql::Token> tokens = tsql::tokenize(statement);
    const QString word = tsql::firstWord(tokens);
    const QString sql = tokens.size() == 1 && (word == u"REINDEX" || word == u"ANALYZE")
                            ? onCurrentDatabaseOnly(db, word)
                            : tsql::translate(statement, [this](const QString& database) {
                                  return schemaFor(database);
                              });
    const QByteArray utf8 = sql.toUtf8();
    const char* tail = utf8.constData();
    const char* end = tail + utf8.size();
    while (tail < end) {
        sqlite3_stmt* stmt = nullptr;
        const char* next = nullptr;
        int rc = sqlite3_prepare_v2(db, tail, int(end - tail), &stmt, &next);
        if (rc != SQLITE_OK)
            throw sqlx::failure(db, rc);
        tail = next;
        if (!stmt)
            continue;
        std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guard(stmt, sqlite3_finalize);
        for (int i = 1; i <= sqlite3_bind_parameter_count(stmt); ++i) {
            const char* name = sqlite3_bind_parameter_name(stmt, i);
            tsql::Token marker;
            marker.kind = tsql::Token::Param;
            marker.text = name ? QString::fromUtf8(name) : QStringLiteral("?");
            sqlx::bind(stmt, i, bindings.resolve(marker));
        }
        const int columns = sqlite3_column_count(stmt);
        ResultSet set;
        for (int c = 0; c < columns; ++c)
            set.columns << QString::fromUtf8(sqlite3_column_name(stmt, c));
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            QVariantList row;
            row.reserve(columns);
            for (int c = 0; c < columns; ++c)
                row << sqlx::column(stmt, c);
            set.rows << row;
        }
        if (rc != SQLITE_DONE)
            throw sqlx::failure(db, rc);
        if (columns > 0) {
            out.resultSets << set;
        } else if (isDataChange(word)) {
            out.rowsAffected = sqlite3_changes(db);
            if (word == u"INSERT" && out.rowsAffected > 0)
                out.lastInsertId = qlonglong(sqlite3_last_insert_rowid(db));
        }
    }
}

void SessionImpl::transaction(const QList<tsql::Token>& tokens) {
    const QString word = tsql::firstWord(tokens);
    if (procDepth > 0) {
        // A procedure's body is already one unit of work.
        if (word == u"ROLLBACK")
            throw error(50000, {QStringLiteral("The procedure rolled back its work.")});
        return;
    }
    if (word == u"BEGIN") {
        if (tranCount == 0)
            sqlx::exec(db, QStringLiteral("BEGIN"));
        ++tranCount;
    } else if (word == u"COMMIT") {
        if (tranCount == 0)
            throw error(3902);
        if (--tranCount == 0) {
            sqlx::exec(db, QStringLiteral("COMMIT"));
            detachAll();
        }
    } else {
        if (tranCount == 0)
            throw error(3903);
        tranCount = 0;
        if (!sqlite3_get_autocommit(db))
            sqlx::exec(db, QStringLiteral("ROLLBACK"));
        detachAll();
    }
}

void SessionImpl::run(const QString& statement, Bindings& bindings, Outcome& out) {
    const QList<tsql::Token> tokens = tsql::tokenize(statement);
    if (tokens.isEmpty())
        return;
    const QString word = tsql::firstWord(tokens);
    auto second = [&](std::initializer_list<const char16_t*> words) {
        if (tokens.size() < 2)
            return false;
        for (const char16_t* w : words) {
            if (tokens[1].is(QStringView(w)))
                return true;
        }
        return false;
    };
    if (word == u"USE") {
        const QString name = tsql::parseUse(statement);
        if (procDepth > 0 || tranCount > 0)
            throw error(226, {QStringLiteral("USE")});
        open(name);
    } else if ((word == u"BEGIN" && second({u"TRAN", u"TRANSACTION"})) || word == u"COMMIT" ||
               word == u"ROLLBACK") {
        transaction(tokens);
    } else if (word == u"SET") {
        if (tokens.size() == 3 && tokens[1].is(u"NOCOUNT") &&
            (tokens[2].is(u"ON") || tokens[2].is(u"OFF")))
            return; // row counts are always reported; nothing to change
        unsupported(statement);
    } else if (word == u"CREATE" && second({u"DATABASE"})) {
        createDatabase(statement, bindings);
    } else if (word == u"DROP" && second({u"DATABASE"})) {
        dropDatabase(statement);
    } else if ((word == u"CREATE" || word == u"ALTER") && second({u"PROC", u"PROCEDURE"})) {
        createProcedure(statement);
    } else if (word == u"DROP" && second({u"PROC", u"PROCEDURE"})) {
        dropProcedure(statement);
    } else if (word == u"ALTER" && second({u"DATABASE"})) {
        unsupported(statement);
    } else if (word == u"BACKUP") {
        backup(statement, bindings);
    } else if (word == u"RESTORE") {
        restore(statement, bindings, out);
    } else if (word == u"EXEC" || word == u"EXECUTE") {
        exec(statement, bindings, out);
    } else if (passThrough().contains(word) || word == u"CREATE" || word == u"DROP" ||
               word == u"ALTER") {
        runSql(statement, bindings, out);
    } else if ((tokens[0].kind == tsql::Token::Word && !otherStatements().contains(word) &&
                word != u"BEGIN") ||
               tokens[0].kind == tsql::Token::Quoted) {
        exec(statement, bindings, out); // a bare procedure call: "CloseY 2005, '...'"
    } else {
        unsupported(statement);
    }
}

Outcome SessionImpl::execute(const QString& batch, const QVariantList& positional,
                             const QVariantMap& named) {
    if (!QFileInfo::exists(Catalog::dataPath(instance.folder)) || !catalog->running())
        throw error(17);
    Bindings bindings;
    bindings.positional = &positional;
    bindings.named = named;
    Outcome out;
    const QStringList statements = tsql::splitBatch(batch);
    try {
        for (const QString& statement : statements)
            attachReferenced(statement);
        for (const QString& statement : statements)
            run(statement, bindings, out);
    } catch (...) {
        if (tranCount > 0 && sqlite3_get_autocommit(db))
            tranCount = 0; // the engine ended the transaction itself
        detachAll();
        throw;
    }
    detachAll();
    return out;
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
        if (!login || login->trusted || !catalog.checkPassword(login->name, options.password)) {
            // Guessing passwords gets slower with every miss.
            QThread::msleep(ulong(catalog.failedLogon(options.login)));
            throw error(18456, {options.login});
        }
        catalog.logonSucceeded(login->name);
    }
    impl->login = login->name;
    const bool useDefault = options.database.trimmed().isEmpty();
    const QString database =
        useDefault
            ? (login->defaultDatabase.isEmpty() ? QStringLiteral("master") : login->defaultDatabase)
            : options.database.trimmed();
    try {
        impl->open(database);
    } catch (const SqlError& e) {
        if (e.number() == 911 || e.number() == 916 || e.number() == 927 || e.number() == 5120)
            throw useDefault ? error(4064) : error(4060, {database});
        throw;
    }
    return std::unique_ptr<Session>(new Session(std::move(impl)));
}

Outcome Session::execute(const QString& batch, const QVariantList& positional,
                         const QVariantMap& named) {
    return impl_->execute(batch, positional, named);
}

void Session::execute(const QString& batch, ResultSink& sink, const QVariantList& positional,
                      const QVariantMap& named) {
    // Replays the collected outcome; the statement-by-statement executor streams instead.
    const Outcome out = impl_->execute(batch, positional, named);
    for (const ResultSet& set : out.resultSets) {
        QList<Column> columns = set.columnInfo;
        if (columns.isEmpty()) {
            for (const QString& name : set.columns) {
                Column column;
                column.name = name;
                columns.append(column);
            }
        }
        sink.resultSet(columns);
        for (const QVariantList& row : set.rows)
            sink.row(row);
        sink.done(set.rows.size(), true);
    }
    if (out.rowsAffected >= 0 || out.resultSets.isEmpty())
        sink.done(out.rowsAffected, false);
}

void Session::callProcedure(const QString& procedure, const QList<ProcedureArgument>& arguments,
                            ResultSink& sink) {
    QStringList parts;
    for (QString part : procedure.split(u'.')) {
        if (!part.startsWith(u'['))
            part = u'[' + part.replace(u"]"_s, u"]]"_s) + u']';
        parts.append(part);
    }
    QString batch = QStringLiteral("EXEC ") + parts.join(u'.');
    QVariantList values;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        batch += i == 0 ? QStringLiteral(" ") : QStringLiteral(", ");
        if (!arguments[i].name.isEmpty())
            batch += arguments[i].name + QStringLiteral(" = ");
        batch += QStringLiteral("?");
        values.append(arguments[i].value);
    }
    execute(batch, sink, values);
}

void Session::cancel() {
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
    return impl_->tranCount > 0;
}

} // namespace dbs
