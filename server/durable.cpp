/*
 * Sends every sync, rename and unlink through `current`, a replaceable Calls object that defaults
 * to a static one issuing the real system calls. The durable steps are built from these calls: a
 * file's data is synced before a name points at it, and its folder is synced afterwards. setCalls
 * reports nullptr when the real calls were active, so passing its result back restores them.
 */
#include "server/durable.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace dbs::durable {
namespace {

Calls systemCalls;
Calls* current = &systemCalls;

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

} // namespace

int Calls::syncFile(int fd) {
    return ::fdatasync(fd);
}

int Calls::rename(const QString& from, const QString& to) {
    return ::rename(native(from).constData(), native(to).constData());
}

int Calls::syncFolder(const QString& folder) {
    const int fd = ::open(native(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const int rc = ::fsync(fd);
    // errno is saved across close so the caller sees the fsync failure, not close's outcome.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return rc;
}

int Calls::remove(const QString& path) {
    return ::unlink(native(path).constData());
}

Calls* setCalls(Calls* calls) {
    Calls* previous = current == &systemCalls ? nullptr : current;
    current = calls ? calls : &systemCalls;
    return previous;
}

Calls& calls() {
    return *current;
}

bool syncFolderOf(const QString& path) {
    return calls().syncFolder(QFileInfo(path).absolutePath()) == 0;
}

bool publish(int fd, const QString& temporary, const QString& target) {
    // Short-circuit order: the rename happens only after the data reached the disk, and success
    // also needs the folder synced.
    return calls().syncFile(fd) == 0 && calls().rename(temporary, target) == 0 &&
           syncFolderOf(target);
}

bool publishUnnamed(int fd, const QString& target) {
    if (calls().syncFile(fd) != 0)
        return false;
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    // Linking the /proc entry of the descriptor, following the link, gives the unnamed file its
    // name; this step calls linkat directly rather than through calls().
    if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, native(target).constData(),
                 AT_SYMLINK_FOLLOW) != 0)
        return false;
    return syncFolderOf(target);
}

bool removeFile(const QString& path) {
    // When the file is already gone the folder is still synced.
    if (calls().remove(path) != 0 && errno != ENOENT)
        return false;
    return syncFolderOf(path);
}

bool createEmpty(const QString& path) {
    const int fd = ::open(native(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool ok = calls().syncFile(fd) == 0;
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return ok && syncFolderOf(path);
}

} // namespace dbs::durable
