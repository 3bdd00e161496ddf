#pragma once
// A thin SQLite VFS that keeps a database's rollback journal in its log file: the journal of
// data file D is opened at the log path registered for D instead of "D-journal". Databases
// are opened with journal_mode=TRUNCATE so the log file always exists beside its data file.
#include <QString>

struct sqlite3;

namespace dbs::logvfs {

inline constexpr const char* Name = "dbs-log";

// Registers the VFS once (idempotent, thread-safe). Not the default VFS.
void install();

// Maps a data file to its log file; both absolute paths. Called before the database is opened.
void setLogPath(const QString& dataPath, const QString& logPath);
void forget(const QString& dataPath);

// Opens a database file through the VFS with its log file registered, waiting for other
// connections' locks as sqlx::waitForLocks does from the first read on. Throws dbs::SqlError
// (1222 when the wait ran out, 5120 when the file cannot be opened).
sqlite3* open(const QString& dataPath, const QString& logPath, bool create,
              const int* lockTimeoutMs = nullptr);

} // namespace dbs::logvfs
