/*
 * Implements the flag as a non-blocking exclusive flock on an opened file, kept in fd_ until the
 * destructor closes it.
 */
#include "console/shell/instanceflag.h"

#include <QFile>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace shell {

InstanceFlag::~InstanceFlag() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool InstanceFlag::acquire(const QString& path) {
    // A second acquire on a flag already held succeeds without reopening the file.
    if (fd_ >= 0)
        return true;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

} // namespace shell
