// The executor: runs the statements of a batch one at a time as the parser hands them out.
// Control of flow, variables, transactions, procedures and the server's own statements run
// here; queries and data changes go to the storage engine as translated SQL with bound values.
#include "server/messages.h"
#include "server/sessionimpl.h"
#include "server/sql/functions.h"
#include "server/sql/parser.h"
#include "server/sql/translator.h"
#include "server/sqlitex.h"

#include <QRegularExpression>
#include <QSet>
#include <QSysInfo>
#include <sqlite3.h>

namespace dbs {
namespace {

using namespace sql;

// Limit on s_.procDepth, checked in execProcedure before a body runs. A call made when 32 levels
// are already active is refused with an error, so a recursive procedure cannot run without bound.
constexpr int MaxNesting = 32;

// A declared variable. The type is kept so that every assignment converts the incoming value to it
// (see assign); the value starts as a null QVariant until something sets it.
struct Variable {
    TypeSpec type;
    QVariant value;
};

// The variables of a batch or of one procedure call.
struct Frame {
    // variable, hasVariable and assign look names up through key, so entries are found by their
    // lowercase form.
    std::map<QString, Variable> variables;
    // Set by each INSERT that changes rows while this frame is current, and read by
    // SCOPE_IDENTITY. An insert inside a called procedure therefore leaves the caller's value
    // alone, while s_.lastIdentity behind @@IDENTITY changes for both.
    QVariant scopeIdentity;
    // Empty for the batch's own frame; inside a call it holds the procedure's stored name. Its
    // emptiness decides three things: whether client bindings may stand in for undeclared
    // variables, whether RETURN may carry a value, and which procedure name messages carry.
    QString procedure;
    // Set by RETURN with a value and handed back by execProcedure as the call's status. It stays 0
    // if the body never returns a value.
    int returnStatus = 0;
};

// What a statement tells its enclosing construct. Break stops the innermost WHILE, and Continue
// ends the current pass of the loop body. Return unwinds either to the procedure call or to
// runText, which then skips the rest of the batch.
enum class Flow { Normal, Break, Continue, Return };

// Errors after which the batch goes on with its next statement; any other ends it.
bool endsStatementOnly(int number) {
    // handle reports an error whose number is in this set to the sink and lets the batch go on; it
    // rethrows any other error.
    static const QSet<int> numbers = {2627, 2601, 515,  547, 8152, 3902, 3903, 8134, 2812, 1222,
                                      8115, 2714, 3701, 201, 8144, 8145, 266,  220,  8162};
    return numbers.contains(number);
}

// Text returned for @@VERSION. The engine part comes from the SQLITE_VERSION macro of the
// sqlite3.h the code is compiled against.
const char* const Version =
    "dbinstance embedded server 8.00.2039 (Transact-SQL front end on SQLite " SQLITE_VERSION ")";

// Blank-padded, case-insensitive key of a variable.
QString key(const QString& name) {
    // Lowercasing makes names case-insensitive: @Total and @TOTAL give the same key, "@total".
    return name.toLower();
}

// Runs a batch, or a procedure body, against the session. As a TranslationContext it answers the
// translator's questions about variables, globals, client parameters and schema, so the translated
// SQL carries values as bound parameters. One Executor also serves nested procedure calls by
// swapping frame and text.
class Executor : public TranslationContext {
public:
    // Holds references to the session, sink and client bindings, so these must outlive the
    // executor. out may be null (callProcedure passes null), and every use of out_ checks for
    // that.
    Executor(SessionImpl& s, ResultSink& sink, Outcome* out, Bindings& client)
        : s_(s), sink_(sink), out_(out), client_(client) {}

    void runText(const QString& text);
    // Runs a built-in or stored procedure. When outputs is non-null, OUTPUT values go into it
    // keyed by declared name instead of into caller variables. line is reported if the call leaves
    // the transaction count changed.
    int execProcedure(const QStringList& name, std::vector<ExecArgument>& args,
                      std::map<QString, QVariant>* outputs, int line);

    // TranslationContext
    QVariant variable(const QString& name) override;
    QVariant global(const QString& name) override;
    QVariant clientParameter(const QString& marker) override;
    bool hasVariable(const QString& name) override;
    QString schemaFor(const QString& database) override;
    QVariant builtin(const QString& function, const QVariantList& args) override;
    QString databaseName(const QString& schema) override;
    QStringList tableColumns(const QString& schema, const QString& table) override;

    // Must be set before runText or execProcedure. execProcedure points it at the callee's Frame
    // while the body runs and restores it afterwards, on error as well.
    Frame* frame = nullptr;
    // Text that st.begin and st.end index into; serverStatement cuts its statement from here.
    // During a procedure call it points at the body.
    const QString* text = nullptr; // the text being run (for the server statements)

private:
    Flow run(const Stmt& st);
    Flow runGuarded(const Stmt& st);
    void handle(const SqlError& e);
    Flow dispatch(const Stmt& st);

    // The engine
    void beginIfPending();
    sqlite3_stmt* prepare(const QString& sql, bool cache);
    // Rows sends result sets to the sink. Assign stores each row's columns into the named
    // variables. Discard runs the statement for effect and records the change count. Scalar keeps
    // the first column of the first row.
    enum class Mode { Rows, Assign, Discard, Scalar };
    QVariant engine(const QString& sql, const QVariantList& params, Mode mode,
                    const std::vector<QString>* assign = nullptr, bool cache = true);
    void ddl(const QString& sql);
    QVariant evaluate(const Expr& e);
    bool condition(const Expr& e);
    void assign(const QString& name, const QVariant& value);
    SqlError engineFailure(int rc);

    void select(const Stmt& st);
    void dataChange(const Stmt& st);
    bool insertOfValues(const Stmt& st);
    void declare(const Stmt& st);
    void setOption(const Stmt& st);
    void transaction(const Stmt& st);
    void raiserror(const Stmt& st);
    void exec(const Stmt& st);
    void createProcedure(const Stmt& st);
    void dropObjects(const Stmt& st);
    void serverStatement(const Stmt& st);
    void maintenance(const Stmt& st);
    void message(int number, int severity, const QString& text, int line);
    Bindings variableBindings();

    SessionImpl& s_;
    ResultSink& sink_;
    Outcome* out_;
    Bindings& client_;
    // Value of @@ROWCOUNT. engine sets it in Rows, Assign and Discard modes; DDL, PRINT, TRUNCATE
    // and server statements zero it; condition leaves it untouched.
    qint64 rowCount_ = 0;
    // Value of @@ERROR. handle records the failing number, and run clears it after each completed
    // statement other than RAISERROR.
    int lastError_ = 0;
    // Lives as long as the executor, so the cache covers one runBatch or callProcedure, including
    // nested procedure bodies.
    QHash<QString, QString> insertTexts_; // see insertOfValues
    // Line of the statement last started by run. execProcedure sets it to the call's line before
    // reporting a transaction-count mismatch.
    int line_ = 1;
};

// ---- values the translation asks for --------------------------------------------------------

QVariant Executor::variable(const QString& name) {
    // Lookup order is the frame's declared variables first, then the client's named bindings with
    // the '@' stripped, e.g. "@id" asks the client for "id". The client step happens only in the
    // batch's own frame. Inside a procedure an undeclared name always ends in an error.
    const auto it = frame->variables.find(key(name));
    if (it != frame->variables.end())
        return it->second.value;
    if (frame->procedure.isEmpty()) {
        bool found = false;
        const QVariant v = client_.lookup(name.mid(1), found);
        if (found)
            return v;
    }
    throw error(137, {name});
}

bool Executor::hasVariable(const QString& name) {
    // count is used instead of variable() so that nothing throws. select relies on this to check
    // each SELECT @v = target before running its query.
    return frame->variables.count(key(name)) > 0;
}

QVariant Executor::global(const QString& name) {
    // Names are compared case-sensitively against the uppercase forms below; any other name falls
    // through to the error at the end.
    if (name == u"@@ROWCOUNT")
        return rowCount_;
    if (name == u"@@ERROR")
        return lastError_;
    if (name == u"@@IDENTITY")
        return s_.lastIdentity;
    if (name == u"@@TRANCOUNT")
        return s_.tranCount;
    if (name == u"@@VERSION")
        return QString::fromLatin1(Version);
    if (name == u"@@NESTLEVEL")
        return s_.procDepth;
    if (name == u"@@SPID")
        return 51;
    if (name == u"@@SERVERNAME" || name == u"@@SERVICENAME")
        return s_.instance.name;
    if (name == u"@@LOCK_TIMEOUT")
        return s_.lockTimeoutMs;
    if (name == u"@@LANGUAGE")
        return QStringLiteral("us_english");
    if (name == u"@@DATEFIRST")
        return 7;
    if (name == u"@@MAX_CONNECTIONS")
        return 32767;
    // Only the two options this server tracks set bits: 512 for NOCOUNT and 16384 for XACT_ABORT.
    // With both on the value is 16896; with neither it is 0.
    if (name == u"@@OPTIONS")
        return (s_.noCount ? 512 : 0) | (s_.xactAbort ? 16384 : 0);
    throw error(137, {name});
}

QVariant Executor::clientParameter(const QString& marker) {
    // The client bindings resolve tokens, so the marker is wrapped in a Param token to reuse that
    // path.
    tsql::Token legacy;
    legacy.kind = tsql::Token::Param;
    legacy.text = marker;
    return client_.resolve(legacy);
}

QString Executor::schemaFor(const QString& database) {
    return s_.schemaFor(database);
}

QString Executor::databaseName(const QString& schema) {
    // An empty schema or "main" means the current database; any other schema name is returned
    // unchanged.
    return schema.isEmpty() || schema == u"main" ? s_.current.name : schema;
}

QStringList Executor::tableColumns(const QString& schema, const QString& table) {
    QStringList out;
    for (const QVariantList& row : sqlx::rows(
             s_.db, QStringLiteral("SELECT name FROM pragma_table_info(?, ?)"), {table, schema}))
        out << row.value(0).toString();
    return out;
}

QVariant Executor::builtin(const QString& fn, const QVariantList& args) {
    // With no argument this gives the current database's name, and with a NULL argument it gives
    // NULL. Otherwise it searches the catalog by dbid and returns NULL when nothing matches.
    if (fn == u"DB_NAME") {
        if (args.isEmpty() || args[0].isNull())
            return args.isEmpty() ? QVariant(s_.current.name) : QVariant();
        for (const DatabaseEntry& d : s_.catalog->databases())
            if (d.dbid == args[0].toInt())
                return d.name;
        return QVariant();
    }
    if (fn == u"DB_ID") {
        // With no argument this gives the current database's id; with a name it gives the
        // catalog's dbid, or NULL for an unknown name.
        if (args.isEmpty())
            return s_.current.dbid;
        const auto d = s_.catalog->database(args[0].toString());
        return d ? QVariant(d->dbid) : QVariant();
    }
    if (fn == u"SUSER_SNAME" || fn == u"SUSER_NAME")
        return s_.login;
    if (fn == u"USER_NAME")
        return QStringLiteral("dbo");
    if (fn == u"USER_ID")
        return 1;
    // The login's UTF-8 bytes stand as the SID, so the result is a byte array rather than text.
    if (fn == u"SUSER_SID")
        return s_.login.toUtf8();
    if (fn == u"HOST_NAME")
        return QSysInfo::machineHostName();
    if (fn == u"APP_NAME")
        return QString();
    if (fn == u"SCOPE_IDENTITY")
        return frame->scopeIdentity;
    if (fn == u"IDENT_CURRENT") {
        // sqlite_sequence exists only once an AUTOINCREMENT table has been created; without it the
        // answer is NULL. The argument's last dot-separated part is the table, so 'db.dbo.Orders'
        // looks up 'Orders', matched without regard to case.
        if (!sqlx::hasTable(s_.db, QStringLiteral("main"), QStringLiteral("sqlite_sequence")))
            return QVariant();
        return sqlx::scalar(s_.db,
                            QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = ? "
                                           "COLLATE NOCASE"),
                            {args.value(0).toString().section(u'.', -1)});
    }
    // Any function name not handled above ends here.
    throw error(195, {fn});
}

// ---- the engine ------------------------------------------------------------------------------

void Executor::beginIfPending() {
    // BEGIN TRAN opens the engine's transaction when the first statement needs it, so the
    // databases a transaction's first statement names can still be attached.
    if (s_.tranCount > 0 && sqlite3_get_autocommit(s_.db))
        sqlx::exec(s_.db, QStringLiteral("BEGIN"));
}

SqlError Executor::engineFailure(int rc) {
    // The low byte of an extended result code is its primary code, hence the mask. An interrupt
    // comes from a cancel request, and the flag is cleared so the next batch does not start out
    // cancelled.
    if ((rc & 0xff) == SQLITE_INTERRUPT) {
        s_.cancelRequested = false;
        return error(3617);
    }
    // The server's own SQL functions report failures as engine error text; functionError
    // recognizes that text and gives back the original SqlError.
    if (auto e = functionError(QString::fromUtf8(sqlite3_errmsg(s_.db))))
        return *e;
    const QString message = QString::fromUtf8(sqlite3_errmsg(s_.db));
    // For example, "no such function: FOO" becomes error 195 naming FOO, the same error builtin
    // throws for an unknown name.
    static const QRegularExpression noFunction(QStringLiteral("^no such function: (.+)$"));
    const auto m = noFunction.match(message);
    if (m.hasMatch())
        return error(195, {m.captured(1)});
    // Any other failure is built by sqlx::failure from the engine's message and code.
    return sqlx::failure(s_.db, rc);
}

sqlite3_stmt* Executor::prepare(const QString& sql, bool cache) {
    // The cache is keyed by the exact SQL text, so the same text run with new bound values reuses
    // one prepared statement.
    if (cache) {
        const auto it = s_.statements.constFind(sql);
        if (it != s_.statements.constEnd())
            return *it;
    }
    const QByteArray utf8 = sql.toUtf8();
    sqlite3_stmt* stmt = nullptr;
    // SQLITE_PREPARE_PERSISTENT tells the engine that a cached statement will be kept and reused
    // many times.
    const int rc = sqlite3_prepare_v3(s_.db, utf8.constData(), int(utf8.size()),
                                      cache ? SQLITE_PREPARE_PERSISTENT : 0, &stmt, nullptr);
    if (rc != SQLITE_OK)
        throw engineFailure(rc);
    // Text holding no statement, such as only whitespace or comments, prepares to a null handle;
    // engine returns a null value for it.
    if (!stmt)
        return nullptr;
    if (cache) {
        // Once the cache holds 256 statements, clearStatements empties it completely before the
        // new one is added; no single entry is evicted.
        if (s_.statements.size() >= 256)
            s_.clearStatements();
        s_.statements.insert(sql, stmt);
    }
    return stmt;
}

// Describes a result column. It uses the declared type when the engine reports one, which happens
// for table columns. Otherwise it goes by the first row's value; first is null when no row came
// back, which leaves the type empty.
Column describe(sqlite3_stmt* stmt, int c, const QVariant& first) {
    Column col;
    col.name = QString::fromUtf8(sqlite3_column_name(stmt, c));
    const char* decl = sqlite3_column_decltype(stmt, c);
    if (decl) {
        // Splits a declared type into name, length or precision, and scale. "DECIMAL(10, 2)" gives
        // decimal with precision 10 and scale 2; "nvarchar(50)" gives length 50. A declaration
        // that doesn't match keeps its whole lowercased text as the type.
        static const QRegularExpression re(QStringLiteral(
            "^\\s*([A-Za-z_ ]+?)\\s*(?:\\(\\s*(\\d+)\\s*(?:,\\s*(\\d+)\\s*)?\\))?\\s*$"));
        const auto m = re.match(QString::fromUtf8(decl));
        col.type = (m.hasMatch() ? m.captured(1) : QString::fromUtf8(decl)).toLower();
        // A column of a table says whether it takes NULL.
        const char* schema = sqlite3_column_database_name(stmt, c);
        const char* table = sqlite3_column_table_name(stmt, c);
        const char* origin = sqlite3_column_origin_name(stmt, c);
        // nullable keeps Column's default unless the table metadata is found. Expression columns
        // have no origin table, so they keep the default.
        int notNull = 0, primaryKey = 0;
        // A primary-key column is reported as not nullable even without an explicit NOT NULL.
        if (schema && table && origin &&
            sqlite3_table_column_metadata(sqlite3_db_handle(stmt), schema, table, origin, nullptr,
                                          nullptr, &notNull, &primaryKey, nullptr) == SQLITE_OK)
            col.nullable = !notNull && !primaryKey;
        if (col.type == u"integer")
            col.type = QStringLiteral("int");
        if (col.type == u"decimal" || col.type == u"numeric") {
            // Without a precision, a decimal gets 18. A missing scale converts from an empty
            // capture to 0, so "decimal" alone becomes precision 18, scale 0.
            col.precision = m.captured(2).isEmpty() ? 18 : m.captured(2).toInt();
            col.scale = m.captured(3).toInt();
        } else if (!m.captured(2).isEmpty()) {
            col.length = m.captured(2).toInt();
        }
        return col;
    }
    // No declared type, so the value's storage class picks the type. NULL and any other kinds
    // leave the type empty.
    switch (first.typeId()) {
    case QMetaType::LongLong:
        col.type = QStringLiteral("int");
        break;
    case QMetaType::Double:
        col.type = QStringLiteral("float");
        break;
    case QMetaType::QByteArray:
        col.type = QStringLiteral("varbinary");
        // The length is taken from the first row's value only.
        col.length = int(first.toByteArray().size());
        break;
    case QMetaType::QString:
        // Values are kept as Unicode text, so a value of no declared type is national text.
        col.type = QStringLiteral("nvarchar");
        col.length = qMax(1, int(first.toString().size()));
        break;
    default:
        break;
    }
    return col;
}

QVariant Executor::engine(const QString& sql, const QVariantList& params, Mode mode,
                          const std::vector<QString>* assign, bool cache) {
    // Checking for cancel before every engine call lets a long batch stop between statements, and
    // between the expressions it evaluates.
    s_.checkCancel();
    // Opens the deferred BEGIN, if one is pending, before the statement runs, so the statement
    // falls inside the user's transaction.
    beginIfPending();
    sqlite3_stmt* stmt = prepare(sql, cache);
    if (!stmt)
        return {};
    // Releases the statement on every exit, including a throw from the sink or from engineFailure.
    // Uncached statements are finalized; cached ones are reset and unbound so the next use starts
    // clean.
    struct Reset {
        sqlite3_stmt* stmt;
        bool finalize;
        ~Reset() {
            if (finalize) {
                sqlite3_finalize(stmt);
            } else {
                sqlite3_reset(stmt);
                sqlite3_clear_bindings(stmt);
            }
        }
    } reset{stmt, !cache};
    // Parameters are bound by position from 1, in the order the translator appended them to
    // params.
    for (int i = 0; i < params.size(); ++i)
        sqlx::bind(stmt, i + 1, params[i]);
    const int columns = sqlite3_column_count(stmt);
    int rc = 0;
    qint64 rows = 0;
    QVariant scalar;
    QList<Column> described;
    bool announced = false;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        ++rows;
        if (mode == Mode::Scalar) {
            // Scalar mode still steps through every row but keeps only the first column of the
            // first row. With no rows the result stays null.
            if (rows == 1)
                scalar = sqlx::column(stmt, 0);
            continue;
        }
        QVariantList row;
        row.reserve(columns);
        for (int c = 0; c < columns; ++c)
            row << sqlx::column(stmt, c);
        if (mode == Mode::Assign) {
            // Columns map to the variables by position; select has already checked that the counts
            // match. Each row overwrites the previous one, so the last row's values remain; with
            // no rows the variables keep their old values.
            for (int c = 0; c < columns; ++c)
                this->assign((*assign)[size_t(c)], row[c]);
            continue;
        }
        if (mode == Mode::Rows) {
            // The columns are described from the first row, so describe sees a real value for
            // columns that have no declared type.
            if (!announced) {
                for (int c = 0; c < columns; ++c)
                    described << describe(stmt, c, row[c]);
                sink_.resultSet(described);
                announced = true;
            }
            sink_.row(row);
            // Checks for cancel once every 1024 rows, when the low ten bits are zero: at rows
            // 1024, 2048 and so on.
            if ((rows & 1023) == 0)
                s_.checkCancel();
        }
    }
    // SQLITE_DONE is the only normal end of stepping. Any other code becomes the mapped SqlError;
    // Reset still runs as the exception leaves the scope.
    if (rc != SQLITE_DONE)
        throw engineFailure(rc);
    // A query with columns but no rows still announces its result set, described without values.
    // Statements without columns send nothing here. Under NOCOUNT, -1 replaces the row count.
    if (mode == Mode::Rows && columns > 0) {
        if (!announced) {
            for (int c = 0; c < columns; ++c)
                described << describe(stmt, c, QVariant());
            sink_.resultSet(described);
        }
        sink_.done(s_.noCount ? -1 : rows, true);
        rowCount_ = rows;
    } else if (mode == Mode::Assign) {
        rowCount_ = rows;
    } else if (mode == Mode::Discard) {
        // sqlite3_changes gives the rows changed by the most recent INSERT, UPDATE or DELETE on
        // the connection.
        rowCount_ = sqlite3_changes(s_.db);
    }
    // This is null in every mode except Scalar.
    return scalar;
}

void Executor::ddl(const QString& sql) {
    // DDL runs uncached, so its statement is finalized after one run. It reports no rows:
    // @@ROWCOUNT is 0 afterwards.
    engine(sql, {}, Mode::Discard, nullptr, false);
    rowCount_ = 0;
}

QVariant Executor::evaluate(const Expr& e) {
    // Literals, variables, globals and client parameters are answered directly, without the
    // engine. Any other expression is translated into one "SELECT <expr>" with its values bound
    // and run in Scalar mode.
    switch (e.kind) {
    case Expr::Literal:
        return e.value;
    case Expr::Variable:
        return variable(e.name);
    case Expr::Global:
        return global(e.name);
    case Expr::Param:
        return clientParameter(e.name);
    default:
        break;
    }
    Translator t(*this);
    t.sql = QStringLiteral("SELECT ");
    t.expr(e);
    return engine(t.sql, t.params, Mode::Scalar);
}

bool Executor::condition(const Expr& e) {
    Translator t(*this);
    // The CASE makes the result exactly 1 or 0. A condition that is NULL gives 0, so IF and WHILE
    // treat an unknown condition as false.
    t.sql = QStringLiteral("SELECT CASE WHEN ");
    t.expr(e);
    t.sql += QStringLiteral(" THEN 1 ELSE 0 END");
    const qint64 saved = rowCount_;
    const bool result = engine(t.sql, t.params, Mode::Scalar).toLongLong() == 1;
    rowCount_ = saved; // a condition does not count as a statement's rows
    return result;
}

void Executor::assign(const QString& name, const QVariant& value) {
    // Only the current frame is searched, so a procedure body cannot assign a variable of its
    // caller.
    const auto it = frame->variables.find(key(name));
    if (it == frame->variables.end())
        throw error(137, {name});
    // The value is converted to the declared type on every assignment path: SET, SELECT @v =,
    // DECLARE with a value, RETURN's status variable and OUTPUT parameters.
    it->second.value = convert(value, it->second.type, true);
}

// ---- statements ------------------------------------------------------------------------------

void Executor::message(int number, int severity, const QString& text, int line) {
    // Messages carry the current frame's procedure name, which is empty for the batch itself.
    Message m;
    m.number = number;
    m.severity = severity;
    m.text = text;
    m.procedure = frame->procedure;
    m.line = line;
    sink_.message(m);
}

void Executor::handle(const SqlError& e) {
    // @@ERROR takes the number even when the error goes on to end the batch.
    lastError_ = e.number();
    if (s_.xactAbort) {
        // XACT_ABORT: any error ends the batch and rolls its transaction back.
        if (s_.tranCount > 0 && !sqlite3_get_autocommit(s_.db)) {
            // The rollback's result is not checked, since the batch ends with e either way.
            // Bumping transactionGeneration tells an enclosing execProcedure that its transaction
            // is gone, so it leaves its savepoint alone.
            sqlite3_exec(s_.db, "ROLLBACK", nullptr, nullptr, nullptr);
            ++s_.transactionGeneration;
        }
        // The count is zeroed even when BEGIN TRAN was still pending and no engine transaction had
        // opened.
        s_.tranCount = 0;
        throw e;
    }
    // Errors not in the list end the batch. Listed ones are reported to the sink, and the failing
    // statement counts as finished with Flow::Normal.
    if (!endsStatementOnly(e.number()))
        throw e;
    sink_.error(e);
}

Flow Executor::runGuarded(const Stmt& st) {
    // Nested statements run through here too. A listed error inside IF, WHILE or a block is
    // reported, and the next statement of that same block then runs.
    try {
        return run(st);
    } catch (const SqlError& e) {
        handle(e);
        return Flow::Normal;
    }
}

Flow Executor::run(const Stmt& st) {
    // The line is recorded before anything in the statement can throw, so errors and messages
    // carry it.
    line_ = st.line;
    switch (st.kind) {
    case Stmt::If: {
        // With no ELSE branch, a false condition runs nothing.
        const Stmt* branch = condition(*st.condition) ? st.then.get() : st.otherwise.get();
        return branch ? runGuarded(*branch) : Flow::Normal;
    }
    case Stmt::While:
        while (condition(*st.condition)) {
            s_.checkCancel();
            // Continue from the body just leads to the next test of the condition. Break leaves
            // the loop, and Return leaves it and is passed on upward.
            const Flow f = runGuarded(*st.then);
            if (f == Flow::Break)
                break;
            if (f == Flow::Return)
                return f;
        }
        return Flow::Normal;
    case Stmt::Block:
        for (const StmtPtr& inner : st.body) {
            s_.checkCancel();
            const Flow f = runGuarded(*inner);
            // Any flow other than Normal leaves the block at once and is passed up. This is how
            // BREAK inside a block inside a WHILE reaches the loop.
            if (f != Flow::Normal)
                return f;
        }
        return Flow::Normal;
    case Stmt::Break:
        return Flow::Break;
    case Stmt::Continue:
        return Flow::Continue;
    case Stmt::Return:
        // A RETURN with a value is accepted only inside a procedure. The value is converted to int
        // and becomes the status that execProcedure returns.
        if (st.condition) {
            if (frame->procedure.isEmpty())
                throw error(50000, {QStringLiteral("A RETURN statement with a return value "
                                                   "cannot be used in this context.")});
            frame->returnStatus =
                convert(evaluate(*st.condition), TypeSpec{QStringLiteral("int")}, true).toInt();
        }
        return Flow::Return;
    default:
        break;
    }
    const Flow f = dispatch(st);
    // RAISERROR has already set lastError_ itself; every other statement that completes clears
    // @@ERROR to 0.
    if (st.kind != Stmt::Raiserror)
        lastError_ = 0; // RAISERROR leaves its number in @@ERROR
    return f;
}

Flow Executor::dispatch(const Stmt& st) {
    switch (st.kind) {
    case Stmt::Select:
        select(st);
        break;
    case Stmt::Insert:
    case Stmt::Update:
    case Stmt::Delete:
        dataChange(st);
        break;
    case Stmt::CreateTable: {
        Translator t(*this, true);
        t.createTable(st);
        ddl(t.sql);
        break;
    }
    case Stmt::AlterTable:
        // One engine statement runs per added and per dropped column, with i choosing which one.
        // Two added columns and one dropped column run three ALTER TABLE statements.
        for (int i = 0; i < int(st.columnDefs.size() + size_t(st.dropColumns.size())); ++i) {
            Translator t(*this, true);
            t.alterTable(st, i);
            ddl(t.sql);
        }
        break;
    case Stmt::CreateIndex: {
        Translator t(*this, true);
        t.createIndex(st);
        ddl(t.sql);
        break;
    }
    case Stmt::CreateView: {
        // ALTER VIEW is done as a drop followed by a create. The view must already exist in
        // sqlite_master, matched without case. The pending BEGIN is opened first so that the drop
        // and the create share the user's transaction.
        if (st.alter) {
            if (sqlx::scalar(s_.db,
                             QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = "
                                            "'view' AND name = ? COLLATE NOCASE"),
                             {st.target.last()})
                    .toInt() == 0)
                throw error(208, {st.target.last()});
            beginIfPending();
            ddl(QStringLiteral("DROP VIEW ") + Translator::quote(st.target.last()));
        }
        Translator t(*this, true);
        t.createView(st);
        ddl(t.sql);
        break;
    }
    case Stmt::DropTable:
    case Stmt::DropView:
    case Stmt::DropIndex:
        dropObjects(st);
        break;
    case Stmt::Truncate: {
        Translator t(*this);
        const QString table = t.tableName(st.target);
        // A DELETE with no WHERE empties the table. The AUTOINCREMENT counter of the same name is
        // then removed, so identities start over.
        ddl(QStringLiteral("DELETE FROM ") + table);
        // Which sqlite_sequence to clear depends on the name. A '#' name is in the temp schema; a
        // three-part name uses its database's attached schema; anything else uses main.
        const QString schema = st.target.last().startsWith(u'#') ? QStringLiteral("temp")
                               : st.target.size() >= 3           ? s_.schemaFor(st.target[0])
                                                                 : QString();
        const QString sequence = (schema.isEmpty() ? QStringLiteral("main") : schema);
        if (sqlx::hasTable(s_.db, sequence, QStringLiteral("sqlite_sequence")))
            sqlx::exec(
                s_.db,
                QStringLiteral("DELETE FROM %1.sqlite_sequence WHERE name = ? COLLATE NOCASE")
                    .arg(sqlx::quoted(sequence)),
                {st.target.last()});
        // TRUNCATE reports no rows, unlike DELETE.
        rowCount_ = 0;
        break;
    }
    case Stmt::Declare:
        declare(st);
        break;
    case Stmt::SetVariable:
        // SET uses only the first entry of sets. @@ROWCOUNT is then 1.
        assign(st.sets[0].variable, evaluate(*st.sets[0].value));
        rowCount_ = 1;
        break;
    case Stmt::SetOption:
        setOption(st);
        break;
    case Stmt::Print: {
        const QVariant v = evaluate(*st.condition);
        // PRINT converts its value to varchar(8000) text and sends it as message number 0 at
        // severity 0.
        TypeSpec text{QStringLiteral("varchar"), 8000};
        message(0, 0, convert(v, text, false).toString(), st.line);
        rowCount_ = 0;
        break;
    }
    case Stmt::Raiserror:
        raiserror(st);
        break;
    case Stmt::BeginTran:
    case Stmt::CommitTran:
    case Stmt::RollbackTran:
    case Stmt::SaveTran:
        transaction(st);
        break;
    case Stmt::Exec:
        exec(st);
        break;
    case Stmt::Use:
        // USE is refused inside a procedure or an open transaction. After switching, the text of
        // message 5701 for the new database goes out at severity 10.
        if (s_.procDepth > 0 || s_.tranCount > 0)
            throw error(226, {QStringLiteral("USE")});
        s_.open(st.target.value(0).trimmed());
        message(5701, 10, error(5701, {s_.current.name}).message(), st.line);
        break;
    case Stmt::CreateProcedure:
        createProcedure(st);
        break;
    case Stmt::DropProcedure:
        dropObjects(st);
        break;
    case Stmt::ServerStatement:
        serverStatement(st);
        break;
    case Stmt::Maintenance:
        maintenance(st);
        break;
    default:
        break;
    }
    return Flow::Normal;
}

void Executor::select(const Stmt& st) {
    const Select& q = *st.select;
    // SELECT INTO runs CREATE TABLE ... AS the query. A '#' target becomes a temp table under its
    // bare quoted name, while any other target goes through the translator's table naming. No rows
    // are sent, and @@ROWCOUNT ends at 0.
    if (!q.into.isEmpty()) {
        // SELECT ... INTO t: a new table of the query's rows
        Translator t(*this, true);
        const bool temporary = q.into.last().startsWith(u'#');
        t.sql = temporary ? QStringLiteral("CREATE TEMP TABLE ") + Translator::quote(q.into.last())
                          : QStringLiteral("CREATE TABLE ") + t.tableName(q.into);
        t.sql += QStringLiteral(" AS ");
        t.select(q);
        ddl(t.sql);
        return;
    }
    std::vector<QString> variables;
    for (const SelectItem& item : q.items)
        if (!item.variable.isEmpty())
            variables.push_back(item.variable);
    if (!variables.empty()) {
        // Either every item assigns a variable or none does. A mixed list, or an assignment in a
        // query with a following part (q.next), is rejected. Each target must be declared in the
        // current frame before the query runs.
        if (variables.size() != q.items.size() || q.next)
            throw error(141);
        for (const QString& v : variables)
            if (!hasVariable(v))
                throw error(137, {v});
        Translator t(*this);
        t.select(q);
        engine(t.sql, t.params, Mode::Assign, &variables);
        return;
    }
    Translator t(*this);
    t.select(q);
    engine(t.sql, t.params, Mode::Rows);
}

void Executor::dataChange(const Stmt& st) {
    if (st.insertExec)
        throw error(50000, {QStringLiteral("INSERT ... EXEC is not supported by this server.")});
    // The fast path runs the insert itself; otherwise the statement is translated by its kind and
    // run in Discard mode.
    if (!insertOfValues(st)) {
        Translator t(*this);
        if (st.kind == Stmt::Insert)
            t.insert(st);
        else if (st.kind == Stmt::Update)
            t.update(st);
        else
            t.remove(st);
        engine(t.sql, t.params, Mode::Discard);
    }
    // Identity values are recorded only when an INSERT changed rows. The last inserted rowid
    // serves as the identity, for @@IDENTITY, SCOPE_IDENTITY and out_.
    if (st.kind == Stmt::Insert && rowCount_ > 0) {
        s_.lastIdentity = qlonglong(sqlite3_last_insert_rowid(s_.db));
        frame->scopeIdentity = s_.lastIdentity;
        if (out_)
            out_->lastInsertId = s_.lastIdentity;
    }
    if (out_)
        out_->rowsAffected = rowCount_;
    // Every data change ends with a done message carrying its count, or -1 under NOCOUNT.
    sink_.done(s_.noCount ? -1 : rowCount_, false);
}

// INSERT INTO t (columns) VALUES (values) of one row, each value a literal, a variable or a
// parameter: the text of the engine's statement depends only on the table, the columns and the
// number of values, so it is kept by those and the translation is skipped (loading scripts
// send thousands of these in one batch).
bool Executor::insertOfValues(const Stmt& st) {
    // The fast path needs an INSERT of exactly one row of values, with no SELECT and no DEFAULT
    // VALUES, naming at most two parts and not a '#' table. Each value must also be a literal,
    // variable, parameter or global, which evaluate answers without the engine.
    if (st.kind != Stmt::Insert || st.values.size() != 1 || st.select || st.defaultValues ||
        st.target.size() > 2 || st.target.last().startsWith(u'#'))
        return false;
    const std::vector<ExprPtr>& row = st.values[0];
    for (const ExprPtr& v : row)
        if (v->kind != Expr::Literal && v->kind != Expr::Variable && v->kind != Expr::Param &&
            v->kind != Expr::Global)
            return false;
    // For INSERT INTO dbo.Orders (id, total) VALUES (...) the key is "Orders|id,total|2". Only the
    // last name part is used, so "dbo.Orders" and "Orders" share one cached text.
    QString key = st.target.last();
    key += u'|';
    key += st.columns.join(u',');
    key += u'|';
    key += QString::number(row.size());
    const auto it = insertTexts_.constFind(key);
    // The first time, the translator builds the text and its parameters and the text is cached.
    // Later inserts evaluate the values here in row order, one bound parameter per value, and
    // reuse the cached text.
    if (it == insertTexts_.constEnd()) {
        Translator t(*this);
        t.insert(st);
        insertTexts_.insert(key, t.sql);
        engine(t.sql, t.params, Mode::Discard);
        return true;
    }
    QVariantList params;
    params.reserve(qsizetype(row.size()));
    for (const ExprPtr& v : row)
        params << evaluate(*v);
    engine(*it, params, Mode::Discard);
    return true;
}

void Executor::declare(const Stmt& st) {
    for (const Declaration& d : st.declarations) {
        // Declaring a name twice in one frame is an error. Each new variable starts null, and an
        // initial value goes through assign so that it is converted to the declared type.
        if (frame->variables.count(d.name))
            throw error(134, {d.name});
        Variable v;
        v.type = d.type;
        frame->variables.emplace(d.name, v);
        if (d.value)
            assign(d.name, evaluate(*d.value));
    }
}

void Executor::setOption(const Stmt& st) {
    const QString& v = st.optionValue;
    // Only the exact text "ON" turns an option on.
    const bool on = v == u"ON";
    if (st.word == u"TRANSACTION")
        return; // every isolation level is served as serializable
    if (st.word == u"LOCK_TIMEOUT") {
        bool ok = false;
        const int ms = v.toInt(&ok);
        if (!ok)
            throw SqlError(
                170, 15,
                QStringLiteral("Line %1: Incorrect syntax near '%2'.").arg(st.line).arg(v));
        // Any negative timeout is stored as -1: SET LOCK_TIMEOUT -5 keeps -1, and 2000 keeps 2000
        // ms.
        s_.lockTimeoutMs = ms < 0 ? -1 : ms;
        return;
    }
    if (v != u"ON" && v != u"OFF") {
        // ROWCOUNT 0 is accepted and does nothing; any other value that is not ON or OFF is
        // rejected.
        if (st.word == u"ROWCOUNT" && v == u"0")
            return;
        throw error(50000,
                    {QStringLiteral("SET %1 %2 is not supported by this server.").arg(st.word, v)});
    }
    // word may hold several options separated by commas, applied in order. An unsupported option
    // throws, and the options before it stay applied.
    for (const QString& option : st.word.split(u',')) {
        if (option == u"NOCOUNT")
            s_.noCount = on;
        else if (option == u"XACT_ABORT")
            s_.xactAbort = on;
        else if (option == u"ANSI_NULLS" || option == u"QUOTED_IDENTIFIER" ||
                 option == u"ANSI_WARNINGS" || option == u"ANSI_PADDING" ||
                 option == u"CONCAT_NULL_YIELDS_NULL" || option == u"ARITHABORT" ||
                 option == u"ANSI_NULL_DFLT_ON" || option == u"NUMERIC_ROUNDABORT" ||
                 option == u"ANSI_DEFAULTS" || option == u"CURSOR_CLOSE_ON_COMMIT" ||
                 option == u"NOEXEC" || option == u"FMTONLY" ||
                 option == u"IMPLICIT_TRANSACTIONS") {
            // These four options are accepted only when set OFF.
            if ((option == u"IMPLICIT_TRANSACTIONS" || option == u"NOEXEC" ||
                 option == u"FMTONLY" || option == u"NUMERIC_ROUNDABORT") &&
                on)
                throw error(
                    50000,
                    {QStringLiteral("SET %1 ON is not supported by this server.").arg(option)});
            // the behaviour these ask for is the only one served
        } else {
            throw error(50000,
                        {QStringLiteral("SET %1 is not supported by this server.").arg(option)});
        }
    }
}

void Executor::transaction(const Stmt& st) {
    sqlite3* db = s_.db;
    switch (st.kind) {
    case Stmt::BeginTran:
        // BEGIN TRAN only raises the count; the engine's BEGIN is deferred to beginIfPending.
        ++s_.tranCount;
        return;
    case Stmt::CommitTran:
        if (s_.tranCount == 0)
            throw error(3902);
        // Only the commit that brings the count to zero commits; inner ones just decrement it. If
        // no statement ran since BEGIN TRAN, no engine transaction is open and nothing is
        // committed.
        if (--s_.tranCount == 0) {
            if (!sqlite3_get_autocommit(db)) {
                sqlx::exec(db, QStringLiteral("COMMIT"));
                ++s_.transactionGeneration;
            }
        }
        return;
    case Stmt::SaveTran:
        // SAVE TRAN needs an open transaction. The pending BEGIN is opened first because a
        // savepoint must sit inside the engine transaction.
        if (s_.tranCount == 0)
            throw error(628);
        beginIfPending();
        sqlx::exec(db, QStringLiteral("SAVEPOINT ") + Translator::quote(st.word));
        return;
    default:
        break;
    }
    if (s_.tranCount == 0)
        throw error(3903);
    // A rollback to a name not starting with '@' first tries ROLLBACK TO a savepoint of that name;
    // if that succeeds, the count is unchanged. A failure, such as an unknown name, falls through
    // to a full rollback, as does a name given by a variable.
    if (!st.word.isEmpty() && !st.word.startsWith(u'@')) {
        // ROLLBACK TRAN name: to a savepoint of that name, else the whole transaction
        if (!sqlite3_get_autocommit(db) &&
            sqlite3_exec(db, (QStringLiteral("ROLLBACK TO ") + Translator::quote(st.word)).toUtf8(),
                         nullptr, nullptr, nullptr) == SQLITE_OK)
            return;
    }
    // A full rollback zeroes the count whatever the nesting, e.g. from 3 straight to 0.
    s_.tranCount = 0;
    if (!sqlite3_get_autocommit(db)) {
        sqlx::exec(db, QStringLiteral("ROLLBACK"));
        ++s_.transactionGeneration;
    }
}

// RAISERROR (message, severity, state, arguments...): printf-like %s %d %i %u %x.
void Executor::raiserror(const Stmt& st) {
    // RAISERROR needs at least a message, a severity and a state; any further arguments fill the
    // placeholders.
    if (st.args.size() < 3)
        throw error(50000, {QStringLiteral("RAISERROR needs a message, a severity and a state.")});
    const QVariant first = evaluate(*st.args[0]);
    const int severity = evaluate(*st.args[1]).toInt();
    const int state = evaluate(*st.args[2]).toInt();
    QVariantList values;
    for (size_t i = 3; i < st.args.size(); ++i)
        values << evaluate(*st.args[i]);
    int number = 50000;
    QString format;
    // An integer first argument picks that number's message text as the format. Any other value is
    // itself the format, under number 50000.
    if (first.typeId() == QMetaType::LongLong) {
        number = first.toInt();
        format = error(number).message();
    } else {
        format = first.toString();
    }
    QString text;
    qsizetype next = 0;
    // The pattern captures flags (1), width (2), precision (3) and conversion (4). Only flags and
    // width are applied. A '*' width converts to 0, so it pads nothing.
    static const QRegularExpression placeholder(
        QStringLiteral("%([-+ 0#]*)(\\d+|\\*)?(?:\\.(\\d+|\\*))?(?:h|l|I64)?([sdiuxXoc%])"));
    qsizetype pos = 0;
    auto it = placeholder.globalMatch(format);
    while (it.hasNext()) {
        const auto m = it.next();
        text += format.mid(pos, m.capturedStart() - pos);
        pos = m.capturedEnd();
        const QChar conv = m.captured(4)[0];
        // "%%" writes a single '%' and takes no argument.
        if (conv == u'%') {
            text += u'%';
            continue;
        }
        // Arguments are taken in order. A missing or NULL argument prints "(null)" whatever the
        // conversion.
        const QVariant v = values.value(next++);
        QString piece;
        if (v.isNull())
            piece = QStringLiteral("(null)");
        else if (conv == u's')
            piece = v.toString();
        else if (conv == u'x' || conv == u'X')
            piece = QString::number(v.toLongLong(), 16);
        else if (conv == u'o')
            piece = QString::number(v.toLongLong(), 8);
        else
            piece = QString::number(v.toLongLong());
        if (conv == u'X')
            piece = piece.toUpper();
        // For example, '%5d' with 42 gives "   42", and '%-5d' gives "42   ".
        const int width = m.captured(2).toInt();
        if (piece.size() < width)
            piece = m.captured(1).contains(u'-') ? piece.leftJustified(width)
                                                 : piece.rightJustified(width);
        text += piece;
    }
    text += format.mid(pos);
    lastError_ = number;
    // Severity 10 or below goes out as an informational message. Higher severities are reported as
    // an error with the severity capped at 25 and the state kept. Neither case throws, so the
    // batch continues.
    if (severity <= 10) {
        message(number, severity, text, st.line);
        return;
    }
    sink_.error(SqlError(number, qMin(severity, 25), text, state));
}

Bindings Executor::variableBindings() {
    // Copies the client bindings and adds every variable of the current frame under its stored
    // name, so server statements can see both.
    Bindings b = client_;
    for (const auto& [name, v] : frame->variables)
        b.named.insert(name, v.value);
    return b;
}

void Executor::serverStatement(const Stmt& st) {
    // Server statements are handled by the session from their own source text, cut from the
    // running text by the statement's offsets.
    const QString statement = text->mid(st.begin, st.end - st.begin);
    Bindings b = variableBindings();
    if (st.word == u"CREATE DATABASE") {
        s_.createDatabase(statement, b);
    } else if (st.word == u"DROP DATABASE") {
        s_.dropDatabase(statement);
    } else if (st.word == u"BACKUP") {
        s_.backup(statement, b, sink_);
    } else {
        // The restore's result sets are collected into a local Outcome and replayed into the sink.
        // When a set has no column info, columns carrying only names are built.
        Outcome local;
        s_.restore(statement, b, local, sink_);
        for (const ResultSet& set : local.resultSets) {
            QList<Column> columns = set.columnInfo;
            if (columns.isEmpty())
                for (const QString& name : set.columns) {
                    Column c;
                    c.name = name;
                    columns << c;
                }
            sink_.resultSet(columns);
            for (const QVariantList& row : set.rows)
                sink_.row(row);
            sink_.done(set.rows.size(), true);
        }
    }
    rowCount_ = 0;
}

// Bare REINDEX and ANALYZE act on every database attached to the connection: the other
// databases a batch names and the catalog, which is attached read-only and makes them fail.
// Here they mean the current database ("main") only. ANALYZE takes a schema; REINDEX has no
// form for a whole schema, so it names every table of the current database that has an index.
void Executor::maintenance(const Stmt& st) {
    // Opens the pending BEGIN first so maintenance runs inside the user's transaction.
    beginIfPending();
    if (st.word == u"ANALYZE") {
        sqlx::exec(s_.db, QStringLiteral("ANALYZE main"));
        return;
    }
    // Each distinct table of main that has an index gets its own REINDEX, in name order.
    for (const QVariantList& row :
         sqlx::rows(s_.db, QStringLiteral("SELECT DISTINCT tbl_name FROM main.sqlite_schema "
                                          "WHERE type = 'index' ORDER BY tbl_name")))
        sqlx::exec(s_.db, QStringLiteral("REINDEX main.") + sqlx::quoted(row.value(0).toString()));
}

void Executor::dropObjects(const Stmt& st) {
    // The same kind text serves both to check sqlite_master's type and to build the DROP
    // statement.
    const char* kind = st.kind == Stmt::DropTable   ? "table"
                       : st.kind == Stmt::DropView  ? "view"
                       : st.kind == Stmt::DropIndex ? "index"
                                                    : "procedure";
    for (const QString& name : st.names) {
        if (st.kind == Stmt::DropProcedure) {
            // Procedures are rows of main's sys_procedures. If the table is missing or holds no
            // such name, the drop is an error; otherwise the row is deleted inside any pending
            // transaction.
            if (!sqlx::hasTable(s_.db, QStringLiteral("main"), QStringLiteral("sys_procedures")) ||
                sqlx::scalar(s_.db,
                             QStringLiteral("SELECT count(*) FROM sys_procedures WHERE name = ?"),
                             {name.trimmed()})
                        .toInt() == 0)
                throw error(3701, {QStringLiteral("procedure"), name});
            beginIfPending();
            sqlx::exec(s_.db, QStringLiteral("DELETE FROM sys_procedures WHERE name = ?"),
                       {name.trimmed()});
            continue;
        }
        // A '#' name is looked up in temp and any other name in main only. A name in another
        // schema counts as not found.
        const QString schema =
            name.startsWith(u'#') ? QStringLiteral("temp") : QStringLiteral("main");
        const QVariant type = sqlx::scalar(
            s_.db,
            QStringLiteral("SELECT type FROM %1.sqlite_master WHERE name = ? COLLATE NOCASE")
                .arg(schema),
            {name});
        if (type.isNull())
            throw error(3701, {QString::fromLatin1(kind), name});
        // A name that exists as another kind is refused, e.g. DROP VIEW on a table.
        if (type.toString() != QLatin1String(kind))
            throw error(3705, {QString::fromLatin1(kind).toUpper(), name, type.toString()});
        ddl(QStringLiteral("DROP %1 %2.%3")
                .arg(QString::fromLatin1(kind).toUpper(), schema, Translator::quote(name)));
    }
}

void Executor::createProcedure(const Stmt& st) {
    // Procedures cannot be created from inside a procedure.
    if (s_.procDepth > 0)
        throw error(226, {QStringLiteral("CREATE PROCEDURE")});
    const QString name = st.target.last().trimmed();
    beginIfPending();
    // Creates sys_procedures if it is missing, so the count below has a table to read.
    ensureSystemTables(s_.db, QStringLiteral("main"));
    const bool exists =
        sqlx::scalar(s_.db, QStringLiteral("SELECT count(*) FROM sys_procedures WHERE name = ?"),
                     {name})
            .toInt() > 0;
    // ALTER needs an existing procedure and CREATE needs an absent one. INSERT OR REPLACE then
    // serves both, storing the name, the parameter text and the body text; the body is parsed
    // again on each call.
    if (st.alter && !exists)
        throw error(208, {name});
    if (!st.alter && exists)
        throw error(2714, {name});
    sqlx::exec(s_.db, QStringLiteral("INSERT OR REPLACE INTO sys_procedures VALUES (?, ?, ?)"),
               {name, st.paramsText, st.bodyText});
}

void Executor::exec(const Stmt& st) {
    std::vector<ExecArgument> args;
    args.reserve(st.execArgs.size());
    // Each argument gets a fresh Expr. Literals, variables and DEFAULT keep their kind, so an
    // OUTPUT argument can still assign back to its variable. Any other argument, such as a client
    // "?", is evaluated once here and becomes a literal.
    for (const ExecArgument& a : st.execArgs) {
        ExecArgument copy;
        copy.name = a.name;
        copy.output = a.output;
        copy.value = std::make_unique<Expr>();
        copy.value->kind = a.value->kind;
        copy.value->name = a.value->name;
        copy.value->value = a.value->value;
        if (a.value->kind != Expr::Literal && a.value->kind != Expr::Variable &&
            a.value->kind != Expr::Default) {
            // a client's "?" is taken once, in order
            copy.value->kind = Expr::Literal;
            copy.value->value = evaluate(*a.value);
        }
        args.push_back(std::move(copy));
    }
    const qsizetype mark = out_ ? out_->resultSets.size() : 0;
    const bool outermost = s_.procDepth == 0;
    const int status = execProcedure(st.target, args, nullptr, st.line);
    if (!st.returnVariable.isEmpty())
        assign(st.returnVariable, status);
    // Only in the outermost call: if the procedure added more than one result set to out_, all but
    // the last are dropped. With mark 1 and three new sets, the list is cut to 1 and the last set
    // is appended, leaving 2.
    if (out_ && outermost && out_->resultSets.size() > mark + 1) {
        // The collected outcome keeps the last result set of a procedure's body.
        const ResultSet last = out_->resultSets.last();
        out_->resultSets.resize(mark);
        out_->resultSets << last;
    }
}

int Executor::execProcedure(const QStringList& name, std::vector<ExecArgument>& args,
                            std::map<QString, QVariant>* outputs, int line) {
    const QString procedure = name.last().trimmed();
    const QString database = name.size() >= 3 ? name.first() : QString();
    auto valueOf = [&](const Expr& e) { return evaluate(e); };

    // The procedures the server carries itself.
    tsql::ExecCall call;
    // Built-in procedures are tried first, with every non-DEFAULT argument evaluated and named
    // ones stripped of '@'. If runBuiltin handles the call, the status is 0 and no stored
    // procedure of that name is looked up.
    call.database = database;
    call.procedure = procedure;
    for (const ExecArgument& a : args) {
        tsql::ExecArg arg;
        arg.name = a.name.mid(1);
        arg.isDefault = a.value->kind == Expr::Default;
        if (!arg.isDefault)
            arg.value = valueOf(*a.value);
        call.args << arg;
    }
    if (s_.runBuiltin(call))
        return 0;

    // Where the procedure is kept: the named database, the current one, or master for sp_.
    QList<QPair<sqlite3*, QString>> places;
    // Where to look depends on the name. master means the catalog's connection; another database
    // means its attached schema; no database means the current database, then the catalog for sp_
    // names when the current dbid is not 1.
    if (!database.isEmpty()) {
        if (database.compare(u"master", Qt::CaseInsensitive) == 0)
            places.append({s_.catalog->handle(), QStringLiteral("main")});
        else {
            const QString schema = s_.schemaFor(database);
            places.append({s_.db, schema.isEmpty() ? QStringLiteral("main") : schema});
        }
    } else {
        places.append({s_.db, QStringLiteral("main")});
        if (procedure.startsWith(u"sp_", Qt::CaseInsensitive) && s_.current.dbid != 1)
            places.append({s_.catalog->handle(), QStringLiteral("main")});
    }
    QList<QVariantList> found;
    for (const auto& [handle, schema] : places) {
        // Places without sys_procedures are skipped, and the first place with a matching row wins.
        if (!sqlx::hasTable(handle, schema, QStringLiteral("sys_procedures")))
            continue;
        found = sqlx::rows(handle,
                           QStringLiteral("SELECT name, params, body FROM %1.sys_procedures "
                                          "WHERE name = ?")
                               .arg(sqlx::quoted(schema)),
                           {procedure});
        if (!found.isEmpty())
            break;
    }
    if (found.isEmpty())
        throw error(2812, {procedure});
    // The depth limit is checked only after the procedure is found, so an unknown name reports as
    // unknown even at the limit.
    if (s_.procDepth >= MaxNesting)
        throw error(217);
    const QString procName = found[0].value(0).toString();
    const std::vector<ProcParamDef> params = Parser::parseParams(found[0].value(1).toString());
    const QString body = found[0].value(2).toString();

    // Arguments by position, then by name.
    Frame inner;
    inner.procedure = procName;
    std::vector<int> argumentOf(params.size(), -1);
    // A positional argument at index a goes to parameter a, and a named one to the parameter with
    // that exact name. An unknown name and too many positional arguments are errors. A later
    // argument for the same parameter replaces an earlier one.
    for (size_t a = 0; a < args.size(); ++a) {
        size_t index = a;
        if (!args[a].name.isEmpty()) {
            index = params.size();
            for (size_t k = 0; k < params.size(); ++k)
                if (params[k].name == args[a].name)
                    index = k;
            if (index == params.size())
                throw error(8145, {args[a].name, procName});
        } else if (a >= params.size()) {
            throw error(8144, {procName});
        }
        if (index >= params.size())
            throw error(8144, {procName});
        argumentOf[index] = int(a);
    }
    // Each parameter takes its argument's value unless that argument is DEFAULT, then its declared
    // default. With neither, the call fails before the body runs.
    for (size_t k = 0; k < params.size(); ++k) {
        const ProcParamDef& p = params[k];
        Variable v;
        v.type = p.type;
        const int a = argumentOf[k];
        if (a >= 0 && args[size_t(a)].value->kind != Expr::Default) {
            v.value = convert(valueOf(*args[size_t(a)].value), p.type, true);
        } else if (p.defaultValue) {
            v.value = convert(p.defaultValue->value, p.type, true);
        } else {
            throw error(201, {procName, p.declared});
        }
        inner.variables.emplace(p.name, v);
    }

    // The body runs as one unit: an error that ends it undoes what it did.
    sqlite3* db = s_.db;
    // If a COMMIT or ROLLBACK in the body ends the transaction, transactionGeneration changes. The
    // savepoint is then gone, so it is neither released nor rolled back.
    const int generation = s_.transactionGeneration;
    const int tranCountBefore = s_.tranCount;
    // When no engine transaction is open, the call opens its own. It commits that transaction
    // afterwards, provided no BEGIN TRAN is left open.
    const bool ownsTransaction = sqlite3_get_autocommit(db);
    // The savepoint is named by depth, e.g. proc_0 for the outermost call and proc_1 for a call
    // inside it, so nested calls never share one.
    const QString savepoint = QStringLiteral("proc_%1").arg(s_.procDepth);
    if (ownsTransaction)
        sqlx::exec(db, QStringLiteral("BEGIN"));
    sqlx::exec(db, QStringLiteral("SAVEPOINT ") + savepoint);
    Frame* caller = frame;
    const QString* callerText = text;
    frame = &inner;
    text = &body;
    ++s_.procDepth;
    try {
        Parser parser(body, true);
        bool go = false;
        // Return ends the body early. Listed errors are reported by runGuarded and the body goes
        // on; other errors reach the catch below.
        while (StmtPtr st = parser.next(go)) {
            s_.checkCancel();
            if (runGuarded(*st) == Flow::Return)
                break;
        }
    } catch (...) {
        // The caller's depth, frame and text are restored before the rollback, and the exception
        // is rethrown.
        --s_.procDepth;
        frame = caller;
        text = callerText;
        if (generation == s_.transactionGeneration && !sqlite3_get_autocommit(db)) {
            // The whole transaction is rolled back when the call opened it and no BEGIN TRAN
            // remains. Otherwise only the body's work is rolled back to the savepoint, leaving the
            // caller's transaction open. Results are not checked because the error is rethrown
            // anyway.
            if (ownsTransaction && s_.tranCount == 0) {
                sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            } else {
                sqlite3_exec(
                    db,
                    ("ROLLBACK TO " + savepoint + "; RELEASE " + savepoint).toUtf8().constData(),
                    nullptr, nullptr, nullptr);
            }
        }
        throw;
    }
    --s_.procDepth;
    frame = caller;
    text = callerText;
    if (generation == s_.transactionGeneration && !sqlite3_get_autocommit(db)) {
        // The savepoint is released first; the commit follows only for a transaction this call
        // opened and no user transaction still holds.
        sqlx::exec(db, QStringLiteral("RELEASE ") + savepoint);
        if (ownsTransaction && s_.tranCount == 0) {
            sqlx::exec(db, QStringLiteral("COMMIT"));
            ++s_.transactionGeneration;
        }
    }
    // OUTPUT parameters go back to the caller's variables.
    for (size_t k = 0; k < params.size(); ++k) {
        // Only arguments marked OUTPUT are copied back, and their parameter must be declared
        // OUTPUT. The value goes to outputs keyed by the declared name, or else into the caller's
        // variable, since frame already points at the caller again.
        const int a = argumentOf[k];
        if (a < 0 || !args[size_t(a)].output)
            continue;
        if (!params[k].output)
            throw error(8162, {params[k].declared});
        const QVariant value = inner.variables[params[k].name].value;
        if (outputs)
            outputs->emplace(params[k].declared, value);
        else if (args[size_t(a)].value->kind == Expr::Variable)
            assign(args[size_t(a)].value->name, value);
    }
    // A changed transaction count goes through handle like any error, at the call's line. Its
    // number is in endsStatementOnly, so unless XACT_ABORT is on it is reported and the batch
    // continues.
    if (s_.tranCount != tranCountBefore) {
        line_ = line;
        handle(error(266, {QString::number(tranCountBefore), QString::number(s_.tranCount)}));
    }
    return inner.returnStatus;
}

void Executor::runText(const QString& batchText) {
    text = &batchText;
    Parser parser(batchText);
    bool go = false;
    bool skipping = false; // RETURN ends its batch
    for (;;) {
        // next sets go when it stops at a GO separator rather than at the end of the text.
        StmtPtr st = parser.next(go);
        if (!st) {
            if (!go)
                return;
            // A GO line: the next batch starts with no variables.
            frame->variables.clear();
            // A RETURN skips statements only up to the next GO; the following batch runs again.
            skipping = false;
            continue;
        }
        if (skipping)
            continue;
        s_.checkCancel();
        // runGuarded has already handled listed errors; anything that escapes here ends the whole
        // text.
        if (runGuarded(*st) == Flow::Return)
            skipping = true;
    }
}

} // namespace

void SessionImpl::runBatch(const QString& batch, ResultSink& sink, Outcome* out,
                           const QVariantList& positional, const QVariantMap& named) {
    if (!instanceRunning())
        throw error(17);
    // Clearing the flag keeps a cancel left over from an earlier request from stopping this batch.
    cancelRequested = false;
    Bindings bindings;
    // The pointer refers to the caller's list, which stays valid for the whole call.
    bindings.positional = &positional;
    bindings.named = named;
    Frame frame;
    Executor executor(*this, sink, out, bindings);
    executor.frame = &frame;
    try {
        executor.runText(batch);
    } catch (...) {
        // detachAll runs whether the batch ends normally or by an exception, which is then
        // rethrown unchanged.
        detachAll();
        throw;
    }
    detachAll();
}

void SessionImpl::callProcedure(const QString& procedure, const QList<ProcedureArgument>& arguments,
                                ResultSink& sink) {
    if (!instanceRunning())
        throw error(17);
    cancelRequested = false;
    const QVariantList none;
    Bindings bindings;
    bindings.positional = &none;
    Frame frame;
    Executor executor(*this, sink, nullptr, bindings);
    executor.frame = &frame;
    const QString empty;
    // An empty text stands in until a body runs; execProcedure points text at the body.
    executor.text = &empty;
    QStringList name;
    // "db.dbo.[MyProc]" splits into "db", "dbo" and "MyProc". Each part is trimmed and loses one
    // pair of brackets. A dot inside brackets still splits.
    for (QString part : procedure.split(u'.')) {
        part = part.trimmed();
        if (part.startsWith(u'[') && part.endsWith(u']'))
            part = part.mid(1, part.size() - 2);
        name << part;
    }
    std::vector<ExecArgument> args;
    for (const ProcedureArgument& a : arguments) {
        ExecArgument e;
        // Names are brought to the '@'-prefixed lowercase form: "Id" and "@ID" both become "@id",
        // which execProcedure compares exactly against parameter names.
        e.name = a.name.isEmpty() ? QString()
                                  : (a.name.startsWith(u'@') ? a.name : u'@' + a.name).toLower();
        e.output = a.output;
        e.value = std::make_unique<Expr>();
        e.value->kind = Expr::Literal;
        e.value->value = a.value;
        args.push_back(std::move(e));
    }
    std::map<QString, QVariant> outputs;
    try {
        const int status = executor.execProcedure(name, args, &outputs, 1);
        for (const auto& [n, v] : outputs)
            sink.outputParameter(n, v);
        sink.returnStatus(status);
        sink.done(-1, false);
    } catch (...) {
        detachAll();
        throw;
    }
    detachAll();
}

} // namespace dbs
