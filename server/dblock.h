#pragma once
// File locks that mark a database as in use, seen by every process of the machine and by every
// session of one process (locks of the open file, not of the process). A session holds a
// shared lock on the lock file of its current database; DROP and RESTORE need the exclusive lock
// and fail at once when someone else holds it.
#include <QString>

namespace dbs {

class DatabaseLock {
public:
    DatabaseLock() = default;
    ~DatabaseLock();
    DatabaseLock(DatabaseLock&& other) noexcept;
    DatabaseLock& operator=(DatabaseLock&& other) noexcept;
    DatabaseLock(const DatabaseLock&) = delete;
    DatabaseLock& operator=(const DatabaseLock&) = delete;

    // The lock file of database `name` in an instance folder (the name compared without case).
    static QString pathFor(const QString& instanceFolder, const QString& name);

    // Shared lock, waiting while an exclusive holder works (a restore) up to timeoutMs
    // milliseconds (-1: without limit).
    bool lockShared(const QString& path, int timeoutMs = 60000);
    // Exclusive lock, without waiting.
    bool tryLockExclusive(const QString& path);
    void unlock();
    bool isLocked() const { return fd_ >= 0; }

private:
    bool lock(const QString& path, bool exclusive, int timeoutMs);
    int fd_ = -1;
};

} // namespace dbs
