#include "server/dblock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QUrl>
#include <fcntl.h>
#include <sys/file.h>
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
    const QString key = QString::fromLatin1(QUrl::toPercentEncoding(name.toCaseFolded()));
    return instanceFolder + QStringLiteral("/locks/") + key + QStringLiteral(".lock");
}

bool DatabaseLock::lock(const QString& path, int operation, int attempts) {
    unlock();
    QDir().mkpath(QFileInfo(path).absolutePath());
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    for (int i = 0; i < attempts; ++i) {
        if (::flock(fd, operation | LOCK_NB) == 0) {
            fd_ = fd;
            return true;
        }
        if (i + 1 < attempts)
            QThread::msleep(50);
    }
    ::close(fd);
    return false;
}

bool DatabaseLock::lockShared(const QString& path) {
    return lock(path, LOCK_SH, 1200);
}

bool DatabaseLock::tryLockExclusive(const QString& path) {
    return lock(path, LOCK_EX, 1);
}

void DatabaseLock::unlock() {
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
        fd_ = -1;
    }
}

} // namespace dbs
