/*
 * Holds a database lock as an open descriptor of its lock file: the lock lasts exactly while fd_
 * is open, so unlock, the destructor and move-assignment release it by closing. Moves hand the
 * descriptor over and leave -1 behind, so only one object closes it.
 */
#include "server/dblock.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QUrl>
#include <fcntl.h>
#include <unistd.h>

namespace dbs {

DatabaseLock::~DatabaseLock() {
    unlock();
}

DatabaseLock::DatabaseLock(DatabaseLock&& other) noexcept : fd_(other.fd_) {
    other.fd_ = -1;
}

DatabaseLock& DatabaseLock::operator=(DatabaseLock&& other) noexcept {
    if (this != &other) {
        unlock();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

QString DatabaseLock::pathFor(const QString& instanceFolder, const QString& name) {
    // Case folding makes "Sales" and "SALES" share one file; percent-encoding keeps '/' out of the
    // name, so "My DB" becomes "my%20db.lock".
    const QString key = QString::fromLatin1(QUrl::toPercentEncoding(name.toCaseFolded()));
    return instanceFolder + QStringLiteral("/locks/") + key + QStringLiteral(".lock");
}

bool DatabaseLock::lock(const QString& path, bool exclusive, int timeoutMs) {
    unlock();
    QDir().mkpath(QFileInfo(path).absolutePath());
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        // Open-file-description locks: two sessions of one process exclude each other as two
        // processes do (a process's plain fcntl locks would not).
        struct flock request = {};
        request.l_type = exclusive ? F_WRLCK : F_RDLCK;
        request.l_whence = SEEK_SET;
        if (::fcntl(fd, F_OFD_SETLK, &request) == 0) {
            fd_ = fd;
            return true;
        }
        if (timeoutMs >= 0 && waited.elapsed() >= timeoutMs)
            break;
        // Polls every 50 ms at most, never past the deadline: with timeoutMs 120 and 100 ms gone
        // it sleeps 20 ms; with 0 the first refusal breaks out, so tryLockExclusive tries once.
        QThread::msleep(timeoutMs < 0
                            ? 50
                            : ulong(qBound(qint64(1), timeoutMs - waited.elapsed(), qint64(50))));
    }
    ::close(fd);
    return false;
}

bool DatabaseLock::lockShared(const QString& path, int timeoutMs) {
    return lock(path, false, timeoutMs);
}

bool DatabaseLock::tryLockExclusive(const QString& path) {
    return lock(path, true, 0);
}

void DatabaseLock::unlock() {
    if (fd_ >= 0) {
        ::close(fd_); // releases the lock
        fd_ = -1;
    }
}

} // namespace dbs
