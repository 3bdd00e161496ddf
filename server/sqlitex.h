#pragma once
// Small helpers over the SQLite C interface used by the server: configuring a connection the
// way every connection of the server must be configured, running statements with bound
// values, and turning SQLite's failures into the server's errors.
#include "server/error.h"
#include <QList>
#include <QString>
#include <QVariant>

struct sqlite3;
struct sqlite3_stmt;

namespace dbs::sqlx {

// The longest value (text or blob) and the longest statement text a connection accepts; longer
// ones fail with error 7119 instead of taking unbounded memory.
inline constexpr int MaxValueLength = 64 << 20;
// How long a connection waits for another's lock when nobody set a limit.
inline constexpr int DefaultLockTimeoutMs = 30000;

// Registers on a new connection what every connection of the server needs, so files and
// indexes always see the same rules: the case-insensitive NOCASE collation (Unicode letters
// included), a matching LIKE, the functions GETDATE, ISNULL, LEN, SCOPE_IDENTITY, Unicode
// UPPER/LOWER; waiting for locks (see waitForLocks); the length limits; foreign keys on.
void configure(sqlite3* db, const int* lockTimeoutMs = nullptr);

// Waits for other connections' locks up to *timeoutMs milliseconds (read at each wait, so a
// session's SET LOCK_TIMEOUT applies at once; -1 waits without limit; nullptr: the default),
// after which the statement fails with 1222. timeoutMs must outlive the connection.
void waitForLocks(sqlite3* db, const int* timeoutMs);

// "file:<path>?vfs=dbs-log" (plus "&mode=ro"), for ATTACH.
QString attachUri(const QString& path, bool readOnly);

// Binds a client value: null, integers, reals, bool (0/1), bytes (blob), date-times as text
// "yyyy-MM-dd hh:mm:ss.zzz", dates "yyyy-MM-dd", everything else as text.
void bind(sqlite3_stmt* stmt, int index, const QVariant& value);
// A column of the current row: qlonglong, double, QString, QByteArray or a null QVariant.
QVariant column(sqlite3_stmt* stmt, int index);

// The server's error for a failed SQLite call on db (rc is the result code returned).
// "no such table" -> 208, duplicate keys -> 2627 / 2601, NOT NULL -> 515, foreign keys -> 547,
// syntax -> 170, busy -> 1222, anything else -> 50000 with SQLite's own text.
SqlError failure(sqlite3* db, int rc);

// The server's own statements: exec, rows and scalar may write the system tables (see
// authorizer.h), so a client's text never goes through them.
// Runs sql (one or more statements) with values bound in order to the "?" of the first one.
void exec(sqlite3* db, const QString& sql, const QVariantList& values = {});
// Rows of the single statement sql.
QList<QVariantList> rows(sqlite3* db, const QString& sql, const QVariantList& values = {});
// First column of the first row, or a null QVariant without rows.
QVariant scalar(sqlite3* db, const QString& sql, const QVariantList& values = {});

// Whether schema (main, or an attached name) holds a table of that name.
bool hasTable(sqlite3* db, const QString& schema, const QString& table);

// A prepared statement, finalized on destruction.
class Statement {
public:
    Statement(sqlite3* db, const QString& sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* get() const { return stmt_; }
    bool step(); // true while a row is available; throws on failure
private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// Quotes an identifier for SQLite: "name", inner quotes doubled.
QString quoted(const QString& identifier);

} // namespace dbs::sqlx
