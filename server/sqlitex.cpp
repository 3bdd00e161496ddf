/*
 * Adapts SQLite connections to the server's SQL dialect and wraps the C API for the rest of the
 * server. configure replaces the built-in NOCASE collation and the like, upper and lower functions
 * with Unicode-aware versions, and adds getdate, isnull, len and scope_identity. It also makes
 * double-quoted text always a name, caps value and statement sizes, installs the lock-wait handler
 * and turns on foreign keys. bind and column convert between QVariant and SQLite values, and
 * Statement, exec, rows and scalar run statements with them. Any failure goes through failure,
 * which turns SQLite's codes and messages into the server's numbered SqlError.
 */
#include "server/sqlitex.h"

#include "server/authorizer.h"
#include "server/logvfs.h"
#include "server/messages.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <cctype>
#include <chrono>
#include <sqlite3.h>

namespace dbs::sqlx {
namespace {

// The byte count is halved into UTF-16 code units; the view points into SQLite-owned memory, so
// callers copy it with toString before SQLite touches the value again.
QStringView utf16(const void* data, int bytes) {
    return QStringView(static_cast<const char16_t*>(data), bytes / 2);
}

// Collation callback: n1 and n2 are byte lengths of UTF-8 text. The loop runs to the longer length
// and stops at the first byte of 0x80 or above, falling back to Qt. For example "abc" against
// "ABd" gives -1 at index 2, and "ab" against "abc" gives -1 because the shorter runs out first.
int compareNoCase(void*, int n1, const void* s1, int n2, const void* s2) {
    // Plain ASCII on both sides (the usual case) is compared in place; the result is the one
    // Qt's case folding gives for such text, so both roads order alike.
    const auto* a8 = static_cast<const unsigned char*>(s1);
    const auto* b8 = static_cast<const unsigned char*>(s2);
    bool ascii = true;
    int result = 0;
    for (int i = 0; i < n1 || i < n2; ++i) {
        if ((i < n1 && a8[i] >= 0x80) || (i < n2 && b8[i] >= 0x80)) {
            ascii = false;
            break;
        }
        // Once the order is known, the rest is only scanned to prove it is ASCII, since a later
        // non-ASCII byte still switches to the Qt comparison.
        if (result != 0)
            continue;
        // One side is a case-insensitive prefix of the other, so the shorter sorts first.
        if (i >= n1 || i >= n2) {
            result = n1 < n2 ? -1 : 1;
            continue;
        }
        const int ca = std::tolower(a8[i]), cb = std::tolower(b8[i]);
        if (ca != cb)
            result = ca < cb ? -1 : 1;
    }
    if (ascii)
        return result;
    const QString a = QString::fromUtf8(static_cast<const char*>(s1), n1);
    const QString b = QString::fromUtf8(static_cast<const char*>(s2), n2);
    return a.compare(b, Qt::CaseInsensitive);
}

// A NULL value gives a null QString; SQLite converts numbers and UTF-8 text to UTF-16 on request.
QString textArg(sqlite3_value* v) {
    const void* data = sqlite3_value_text16(v);
    const int bytes = sqlite3_value_bytes16(v);
    return data ? utf16(data, bytes).toString() : QString();
}

// SQLITE_TRANSIENT makes SQLite copy the text, so the temporary QString may be destroyed right
// after the call.
void resultText(sqlite3_context* ctx, const QString& s) {
    sqlite3_result_text16(ctx, s.utf16(), int(s.size() * 2), SQLITE_TRANSIENT);
}

// One element of a LIKE pattern.
struct Piece {
    // Any comes from '%', One from '_', Char is a literal or escaped character and Set is a
    // bracketed list.
    enum Kind { Any, One, Char, Set } kind;
    QString chars; // Char: the character; Set: the members, ranges expanded lazily below
    bool negate = false;
    bool matches(QChar c) const {
        if (kind == One)
            return true;
        if (kind == Char)
            return chars[0] == c;
        bool in = false;
        for (qsizetype i = 0; i < chars.size(); ++i) {
            // Three characters of the form x-y are a range. A '-' without two characters after it
            // is a plain member. For example, the members "a-cx" match 'b' through the range, then
            // i jumps to 'x'.
            if (i + 2 < chars.size() && chars[i + 1] == u'-') {
                if (c >= chars[i] && c <= chars[i + 2])
                    in = true;
                i += 2;
            } else if (chars[i] == c) {
                in = true;
            }
        }
        // For a negated set, a character outside the members matches.
        return in != negate;
    }
};

// Turns a pattern into pieces. An escape as the last character is not an escape and is handled
// like any other character.
QList<Piece> parsePattern(const QString& pattern, QChar escape, bool hasEscape) {
    QList<Piece> pieces;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern[i];
        if (hasEscape && c == escape && i + 1 < pattern.size()) {
            pieces.append(Piece{Piece::Char, QString(pattern[++i])});
        } else if (c == u'%') {
            // Runs of '%' collapse into one Any piece, which keeps backtracking in likeMatch to
            // one point.
            if (pieces.isEmpty() || pieces.last().kind != Piece::Any)
                pieces.append(Piece{Piece::Any, {}});
        } else if (c == u'_') {
            pieces.append(Piece{Piece::One, {}});
        } else if (c == u'[' && pattern.indexOf(u']', i + 1) > i + 1) {
            // The first ']' closes the set, so ']' cannot be a member; "[^]" holds just '^' and is
            // not negated.
            const qsizetype end = pattern.indexOf(u']', i + 1);
            QString inside = pattern.mid(i + 1, end - i - 1);
            Piece p{Piece::Set, inside};
            if (inside.startsWith(u'^') && inside.size() > 1) {
                p.negate = true;
                p.chars = inside.mid(1);
            }
            pieces.append(p);
            // The loop's increment then steps past the ']'.
            i = end;
        } else {
            pieces.append(Piece{Piece::Char, QString(c)});
        }
    }
    return pieces;
}

// Wildcard matching with one backtracking point per "%" (the usual greedy algorithm).
bool likeMatch(const QList<Piece>& pieces, const QString& text) {
    // starP is the last Any seen and starT the text position it has absorbed up to. For "a%c"
    // against "abcc", 'c' first matches at index 2. Then the pattern runs out with text left, so
    // the Any absorbs one more character and 'c' matches index 3, giving true.
    qsizetype p = 0, t = 0, starP = -1, starT = 0;
    while (t < text.size()) {
        if (p < pieces.size() && pieces[p].kind == Piece::Any) {
            starP = p++;
            starT = t;
        } else if (p < pieces.size() && pieces[p].matches(text[t])) {
            ++p;
            ++t;
        } else if (starP >= 0) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    // Trailing '%' pieces match the empty rest of the text.
    while (p < pieces.size() && pieces[p].kind == Piece::Any)
        ++p;
    return p == pieces.size();
}

// SQLite calls like with the pattern first. Folding the pattern, text and escape alike makes the
// match case-insensitive. A NULL escape counts as no escape.
void likeFunction(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
    // like(pattern, text[, escape])
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    QChar escape;
    const bool hasEscape = argc == 3 && sqlite3_value_type(argv[2]) != SQLITE_NULL;
    if (hasEscape) {
        const QString e = textArg(argv[2]);
        if (e.size() != 1) {
            sqlite3_result_error(ctx, "ESCAPE expression must be a single character", -1);
            return;
        }
        escape = e.toCaseFolded()[0];
    }
    const QString pattern = textArg(argv[0]).toCaseFolded();
    const QString text = textArg(argv[1]).toCaseFolded();
    sqlite3_result_int(ctx, likeMatch(parsePattern(pattern, escape, hasEscape), text) ? 1 : 0);
}

// Local time with milliseconds, in the same text form bind uses for QDateTime.
void getdateFunction(sqlite3_context* ctx, int, sqlite3_value**) {
    resultText(ctx,
               QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")));
}

// sqlite3_result_value keeps the chosen argument's own type, so isnull(NULL, 5) stays an integer.
void isnullFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
    sqlite3_result_value(ctx, sqlite3_value_type(argv[0]) == SQLITE_NULL ? argv[1] : argv[0]);
}

// Counts UTF-16 units after SQLite converts the value to text, so 123 gives 3 and "ab  " gives 2.
void lenFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    QString s = textArg(argv[0]);
    qsizetype n = s.size();
    while (n > 0 && s[n - 1] == u' ')
        --n; // trailing blanks do not count
    sqlite3_result_int64(ctx, n);
}

// The rowid of the most recent successful insert on this connection, read at call time.
void identityFunction(sqlite3_context* ctx, int, sqlite3_value**) {
    sqlite3_result_int64(ctx, sqlite3_last_insert_rowid(sqlite3_context_db_handle(ctx)));
}

// The user data tells upper from lower; Qt's case mapping covers non-ASCII letters.
void caseFunction(sqlite3_context* ctx, int, sqlite3_value** argv) {
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const bool upper = sqlite3_user_data(ctx) != nullptr;
    const QString s = textArg(argv[0]);
    resultText(ctx, upper ? s.toUpper() : s.toLower());
}

} // namespace

// The busy handler keeps the lockTimeoutMs pointer and reads through it on every wait, so the int
// must outlive the connection; null means the default timeout.
void configure(sqlite3* db, const int* lockTimeoutMs) {
    // Registered for UTF-8, the files' encoding, so it replaces the built-in ASCII-only one.
    sqlite3_create_collation_v2(db, "NOCASE", SQLITE_UTF8, nullptr, compareNoCase, nullptr);
    // Deterministic functions may be used in indexes and folded once per statement. getdate and
    // scope_identity are left out because their results change between calls.
    const int det = SQLITE_UTF8 | SQLITE_DETERMINISTIC;
    sqlite3_create_function(db, "like", 2, det, nullptr, likeFunction, nullptr, nullptr);
    sqlite3_create_function(db, "like", 3, det, nullptr, likeFunction, nullptr, nullptr);
    sqlite3_create_function(db, "getdate", 0, SQLITE_UTF8, nullptr, getdateFunction, nullptr,
                            nullptr);
    sqlite3_create_function(db, "isnull", 2, det, nullptr, isnullFunction, nullptr, nullptr);
    sqlite3_create_function(db, "len", 1, det, nullptr, lenFunction, nullptr, nullptr);
    sqlite3_create_function(db, "scope_identity", 0, SQLITE_UTF8, nullptr, identityFunction,
                            nullptr, nullptr);
    // Static so the pointer handed to SQLite stays valid; only its being non-null is read.
    static int upperTag = 1;
    sqlite3_create_function(db, "upper", 1, det, &upperTag, caseFunction, nullptr, nullptr);
    sqlite3_create_function(db, "lower", 1, det, nullptr, caseFunction, nullptr, nullptr);
    // "x" is always a name: a misspelt column must fail, not turn into a string.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
    waitForLocks(db, lockTimeoutMs);
    // One value, or one statement's text, never takes more memory than this.
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, MaxValueLength);
    sqlite3_limit(db, SQLITE_LIMIT_SQL_LENGTH, MaxValueLength);
    sqlite3_exec(db, "PRAGMA foreign_keys=ON", nullptr, nullptr, nullptr);
}

namespace {

// Busy handler: 0 makes SQLite give up with SQLITE_BUSY, 1 retries. A negative limit waits without
// end. With a limit of 100 and 99 ms waited, the nap is clipped to max(1, 1) = 1 ms, so the last
// nap never overshoots the limit by more than 1 ms.
int busyWait(void* data, int count) {
    // Each wait starts with count 0; a thread waits for one lock at a time.
    thread_local std::chrono::steady_clock::time_point start;
    const auto now = std::chrono::steady_clock::now();
    if (count == 0)
        start = now;
    const int limit = data ? *static_cast<const int*>(data) : DefaultLockTimeoutMs;
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
    if (limit >= 0 && waited >= limit)
        return 0;
    // Short naps: a writer committing in a loop leaves gaps of a few milliseconds between its
    // commits, which longer naps keep missing (seconds of waiting behind one small writer).
    int pause = waited < 2000 ? 1 : 2;
    if (limit >= 0)
        pause = int(qMin<qint64>(pause, qMax<qint64>(1, limit - waited)));
    sqlite3_sleep(pause);
    return 1;
}

} // namespace

// The timeout is only read, never written; the const_cast just fits SQLite's void* user data.
void waitForLocks(sqlite3* db, const int* timeoutMs) {
    sqlite3_busy_handler(db, busyWait, const_cast<int*>(timeoutMs));
}

// Percent-encodes everything in the path except '/', so spaces, '?' or '#' in a file name cannot
// break the URI. For example, "/d/a b.db" becomes "file:/d/a%20b.db" followed by the vfs query.
QString attachUri(const QString& path, bool readOnly) {
    QString uri = QStringLiteral("file:") +
                  QString::fromLatin1(QUrl::toPercentEncoding(path, "/")) +
                  QStringLiteral("?vfs=") + QString::fromLatin1(logvfs::Name);
    if (readOnly)
        uri += QStringLiteral("&mode=ro");
    return uri;
}

// Parameters are numbered from 1. Invalid and null QVariants both become NULL, and every integer
// type goes through a 64-bit integer.
void bind(sqlite3_stmt* stmt, int index, const QVariant& value) {
    if (!value.isValid() || value.isNull()) {
        sqlite3_bind_null(stmt, index);
        return;
    }
    switch (value.typeId()) {
    case QMetaType::Bool:
        sqlite3_bind_int(stmt, index, value.toBool() ? 1 : 0);
        return;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        sqlite3_bind_int64(stmt, index, value.toLongLong());
        return;
    case QMetaType::Double:
    case QMetaType::Float:
        sqlite3_bind_double(stmt, index, value.toDouble());
        return;
    case QMetaType::QByteArray: {
        const QByteArray b = value.toByteArray();
        sqlite3_bind_blob(stmt, index, b.constData(), int(b.size()), SQLITE_TRANSIENT);
        return;
    }
    default:
        break;
    }
    // Dates and times are stored as text in the format getdate produces, so text comparisons
    // between them line up.
    QString text;
    if (value.typeId() == QMetaType::QDateTime)
        text = value.toDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
    else if (value.typeId() == QMetaType::QDate)
        text = value.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    else if (value.typeId() == QMetaType::QTime)
        text = value.toTime().toString(QStringLiteral("hh:mm:ss.zzz"));
    else
        text = value.toString();
    sqlite3_bind_text16(stmt, index, text.utf16(), int(text.size() * 2), SQLITE_TRANSIENT);
}

// SQLite's dynamic type, not the column's declared type, picks the QVariant. NULL becomes an
// invalid QVariant, which bind turns back into NULL.
QVariant column(sqlite3_stmt* stmt, int index) {
    switch (sqlite3_column_type(stmt, index)) {
    case SQLITE_INTEGER:
        return QVariant(qlonglong(sqlite3_column_int64(stmt, index)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(stmt, index));
    case SQLITE_BLOB: {
        const void* data = sqlite3_column_blob(stmt, index);
        return QVariant(
            QByteArray(static_cast<const char*>(data), sqlite3_column_bytes(stmt, index)));
    }
    case SQLITE_TEXT: {
        const void* data = sqlite3_column_text16(stmt, index);
        return QVariant(utf16(data, sqlite3_column_bytes16(stmt, index)).toString());
    }
    default:
        return QVariant();
    }
}

namespace {

// "UNIQUE constraint failed: T.a, T.b" -> table T, columns {a, b}.
void constraintColumns(const QString& message, QString& table, QStringList& columns) {
    // Without a colon nothing is set. Each comma-separated item without a dot keeps the table
    // found so far.
    const qsizetype colon = message.indexOf(u':');
    if (colon < 0)
        return;
    for (const QString& part : message.mid(colon + 1).split(u',')) {
        const QString item = part.trimmed();
        const qsizetype dot = item.lastIndexOf(u'.');
        table = dot < 0 ? table : item.left(dot);
        columns << (dot < 0 ? item : item.mid(dot + 1));
    }
}

QString uniqueIndexFor(sqlite3* db, const QString& table, const QStringList& columns) {
    try {
        const QString list = QStringLiteral("PRAGMA index_list(%1)").arg(quoted(table));
        for (const QVariantList& index : rows(db, list)) {
            // seq, name, unique, origin, partial
            if (index.value(2).toInt() != 1 || index.value(3).toString() != u"c")
                continue;
            const QString name = index.value(1).toString();
            QSet<QString> indexed;
            for (const QVariantList& c :
                 rows(db, QStringLiteral("PRAGMA index_info(%1)").arg(quoted(name))))
                indexed.insert(c.value(2).toString().toCaseFolded());
            QSet<QString> wanted;
            for (const QString& c : columns)
                wanted.insert(c.toCaseFolded());
            if (indexed == wanted)
                return name;
        }
    } catch (const SqlError&) {
    }
    return {};
}

// The first statement still running on the connection decides the word; with none running,
// "INSERT" is used.
QString statementKind(sqlite3* db) {
    // The statement that failed decides the word of some messages ("INSERT fails.").
    for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s; s = sqlite3_next_stmt(db, s)) {
        if (sqlite3_stmt_busy(s)) {
            const QString sql = QString::fromUtf8(sqlite3_sql(s)).trimmed();
            return sql.section(u' ', 0, 0).toUpper();
        }
    }
    return QStringLiteral("INSERT");
}

} // namespace

// Order matters: an authorizer refusal first, then size overflow, then known message patterns,
// then constraint codes, then lock timeouts, and finally 50000 with SQLite's own text. rc & 0xff
// strips the extended part of a code. For example, "no such table: main.T" gives 208 with "T".
SqlError failure(sqlite3* db, int rc) {
    if (db && (rc & 0xff) == SQLITE_AUTH) {
        if (auto refused = authorizer::takeRefusal(db))
            return *refused;
    }
    if ((rc & 0xff) == SQLITE_TOOBIG || (db && sqlite3_errcode(db) == SQLITE_TOOBIG))
        return SqlError(7119, 16,
                        QStringLiteral("Attempting to grow LOB beyond maximum allowed size of %1 "
                                       "bytes.")
                            .arg(MaxValueLength));
    // Both are read before uniqueIndexFor runs its own statements, which would replace the
    // connection's last error.
    const QString message = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    const int extended = db ? sqlite3_extended_errcode(db) : rc;
    static const QRegularExpression noTable(QStringLiteral("^no such table: (?:main\\.)?(.+)$"));
    static const QRegularExpression noColumn(QStringLiteral("^no such column: (.+)$"));
    static const QRegularExpression syntax(QStringLiteral("^near \"(.*)\": syntax error$"));
    static const QRegularExpression exists(
        QStringLiteral("^(?:table|index|view) (.+) already exists$"));
    QRegularExpressionMatch m;
    if ((m = noTable.match(message)).hasMatch())
        return error(208, {m.captured(1)});
    if ((m = noColumn.match(message)).hasMatch())
        return error(207, {m.captured(1)});
    if ((m = syntax.match(message)).hasMatch())
        return error(170, {m.captured(1)});
    if ((m = exists.match(message)).hasMatch())
        return error(2714, {m.captured(1)});
    if (message == u"incomplete input")
        return error(170, {QString()});
    QString table;
    QStringList columns;
    switch (extended) {
    case SQLITE_CONSTRAINT_PRIMARYKEY:
        constraintColumns(message, table, columns);
        // The constraint name is built as "PK_" plus the table.
        return error(2627, {QStringLiteral("PRIMARY KEY"), QStringLiteral("PK_") + table, table});
    case SQLITE_CONSTRAINT_UNIQUE: {
        constraintColumns(message, table, columns);
        const QString index = uniqueIndexFor(db, table, columns);
        if (!index.isEmpty())
            return error(2601, {table, index});
        return error(2627, {QStringLiteral("UNIQUE KEY"), QStringLiteral("UQ_") + table, table});
    }
    case SQLITE_CONSTRAINT_NOTNULL:
        constraintColumns(message, table, columns);
        return error(515, {columns.value(0), table, statementKind(db)});
    case SQLITE_CONSTRAINT_FOREIGNKEY:
        return error(547, {statementKind(db), message});
    default:
        break;
    }
    // Reached once busyWait has given up, or when a table is locked within the same connection.
    if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED)
        return error(1222);
    return error(50000, {message});
}

// Only the first statement of the text is compiled. Text of only blanks or comments leaves stmt_
// null, and step then returns false.
Statement::Statement(sqlite3* db, const QString& sql) : db_(db) {
    const QByteArray utf8 = sql.toUtf8();
    const int rc = sqlite3_prepare_v2(db, utf8.constData(), int(utf8.size()), &stmt_, nullptr);
    if (rc != SQLITE_OK)
        throw failure(db, rc);
}

Statement::~Statement() {
    sqlite3_finalize(stmt_);
}

// The error is built before sqlite3_reset, so the message and extended code still describe the
// failed step; the statement can then be stepped again.
bool Statement::step() {
    if (!stmt_)
        return false;
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    SqlError e = failure(db_, rc);
    sqlite3_reset(stmt_);
    throw e;
}

// Runs every statement in the text in turn and discards rows. values bind only to the first real
// statement, so parameters of later ones stay NULL. Statements already run are not undone here
// when a later one fails.
void exec(sqlite3* db, const QString& sql, const QVariantList& values) {
    const authorizer::ServerStatements own;
    const QByteArray utf8 = sql.toUtf8();
    const char* tail = utf8.constData();
    const char* end = tail + utf8.size();
    bool first = true;
    while (tail < end) {
        sqlite3_stmt* stmt = nullptr;
        const char* next = nullptr;
        int rc = sqlite3_prepare_v2(db, tail, int(end - tail), &stmt, &next);
        if (rc != SQLITE_OK)
            throw failure(db, rc);
        tail = next;
        // Blanks or comments between statements prepare to no statement and are skipped.
        if (!stmt)
            continue;
        if (first) {
            for (int i = 1; i <= sqlite3_bind_parameter_count(stmt); ++i)
                bind(stmt, i, values.value(i - 1));
            first = false;
        }
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE) {
            SqlError e = failure(db, rc);
            sqlite3_finalize(stmt);
            throw e;
        }
        sqlite3_finalize(stmt);
    }
}

// Missing values bind as NULL because QVariantList::value past the end gives an invalid QVariant;
// extra values are ignored. The Statement finalizes itself even if step throws.
QList<QVariantList> rows(sqlite3* db, const QString& sql, const QVariantList& values) {
    const authorizer::ServerStatements own;
    Statement s(db, sql);
    for (int i = 1; i <= sqlite3_bind_parameter_count(s.get()); ++i)
        bind(s.get(), i, values.value(i - 1));
    QList<QVariantList> out;
    const int columns = sqlite3_column_count(s.get());
    while (s.step()) {
        QVariantList row;
        for (int c = 0; c < columns; ++c)
            row << column(s.get(), c);
        out << row;
    }
    return out;
}

// No rows gives an invalid QVariant, which toInt reads as 0.
QVariant scalar(sqlite3* db, const QString& sql, const QVariantList& values) {
    const QList<QVariantList> r = rows(db, sql, values);
    return r.isEmpty() ? QVariant() : r.first().value(0);
}

// Empty or "main" uses the main catalog, any other schema its own. The name is bound and compared
// with the NOCASE collation that configure installs.
bool hasTable(sqlite3* db, const QString& schema, const QString& table) {
    const QString master = schema.isEmpty() || schema.compare(u"main", Qt::CaseInsensitive) == 0
                               ? QStringLiteral("sqlite_master")
                               : quoted(schema) + QStringLiteral(".sqlite_master");
    return scalar(db,
                  QStringLiteral("SELECT count(*) FROM %1 WHERE type = 'table' AND name = ? "
                                 "COLLATE NOCASE")
                      .arg(master),
                  {table})
               .toInt() > 0;
}

// Embedded quotes are doubled, so a"b becomes "a""b" and cannot end the identifier early.
QString quoted(const QString& identifier) {
    QString s = identifier;
    s.replace(u'"', QStringLiteral("\"\""));
    return u'"' + s + u'"';
}

} // namespace dbs::sqlx
