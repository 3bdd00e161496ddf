#include "server/recovery.h"

#include "server/durable.h"
#include "server/logvfs.h"
#include "server/messages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace dbs::recovery {
namespace {

QString aliveLockPath(const Catalog& catalog, const QString& token) {
    return catalog.folder() + QStringLiteral("/locks/op-") + token + QStringLiteral(".lock");
}

// A restore's point of no return: a file of its own in the instance's lock folder, made and
// synced with its folder once the image is on disk (one disk sync, where a catalog transaction
// costs four).
QString decidedPath(const Catalog& catalog, const QString& token) {
    return catalog.folder() + QStringLiteral("/locks/decided-") + token;
}

bool decided(const Catalog& catalog, const PendingOperation& op) {
    return op.state == PendingOperation::Decided ||
           QFileInfo::exists(decidedPath(catalog, op.token));
}

// Empties a log file that exists (synced), or makes an empty one (synced with its folder).
bool emptyLog(const QString& path) {
    if (!QFileInfo::exists(path))
        return durable::createEmpty(path);
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = durable::calls().syncFile(fd) == 0;
    ::close(fd);
    return ok;
}

bool samePath(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

void removeOrThrow(const QString& path) {
    if (!path.isEmpty() && !durable::removeFile(path))
        throw error(5133, {path, QStringLiteral("%1(%2)").arg(errno).arg(
                                     QString::fromLocal8Bit(std::strerror(errno)))});
}

// Puts the files back as they were before the operation (or, for a drop, finishes removing
// them) and forgets the record.
void undo(Catalog& catalog, const PendingOperation& op) {
    switch (op.kind) {
    case PendingOperation::Create:
    case PendingOperation::Drop:
        removeOrThrow(op.entry.dataPath);
        removeOrThrow(op.entry.logPath);
        logvfs::forget(op.entry.dataPath);
        break;
    case PendingOperation::Restore:
    case PendingOperation::Backup:
        removeOrThrow(op.temporary);
        break;
    }
    catalog.write([&] { catalog.removePending(op.id); });
}

} // namespace

Operation::Operation(Catalog& catalog, PendingOperation op)
    : catalog_(catalog), op_(std::move(op)) {
    op_.token = QUuid::createUuid().toString(QUuid::Id128);
    const QString path = aliveLockPath(catalog_, op_.token);
    // Recovery removes the lock files of operations that are gone: make sure the one locked is
    // the one the name shows.
    for (int attempt = 0; attempt < 10 && !alive_.holds(path); ++attempt) {
        if (!alive_.tryLockExclusive(path))
            alive_.unlock();
    }
    if (!alive_.holds(path))
        throw error(50000, {QStringLiteral("The operation lock of the instance '%1' cannot be "
                                           "taken.")
                                .arg(catalog_.folder())});
}

Operation::~Operation() {
    if (recorded_ && !finished_) {
        try {
            if (decided(catalog_, op_))
                finishRestore(catalog_, op_);
            else
                undo(catalog_, op_);
        } catch (const SqlError&) {
            // Left recorded: recovery tries again at the next logon.
            return;
        }
    }
    QFile::remove(aliveLockPath(catalog_, op_.token)); // while it is held, then let go
    alive_.unlock();
}

void Operation::record() {
    op_.id = catalog_.addPending(op_);
    recorded_ = true;
}

void Operation::decide() {
    if (!durable::createEmpty(decidedPath(catalog_, op_.token)))
        throw error(
            5133, {decidedPath(catalog_, op_.token), QString::fromLocal8Bit(std::strerror(errno))});
    op_.state = PendingOperation::Decided;
}

void Operation::done() {
    catalog_.removePending(op_.id);
    finished_ = true;
}

void Operation::complete() {
    finishRestore(catalog_, op_);
    finished_ = true;
}

void finishRestore(Catalog& catalog, const PendingOperation& op) {
    const DatabaseEntry& e = op.entry;
    // Nothing in the old log belongs to the new image: it must be empty before the image is in
    // place, or opening the database would roll the old journal into it.
    if (!emptyLog(e.logPath))
        throw error(5133, {e.logPath, QString::fromLocal8Bit(std::strerror(errno))});
    if (QFileInfo::exists(op.temporary)) {
        if (durable::calls().rename(op.temporary, e.dataPath) != 0 ||
            !durable::syncFolderOf(e.dataPath))
            throw error(5133, {e.dataPath, QString::fromLocal8Bit(std::strerror(errno))});
    }
    for (const QString& old : {op.oldData, op.oldLog}) {
        if (!old.isEmpty() && !samePath(old, e.dataPath) && !samePath(old, e.logPath)) {
            removeOrThrow(old);
            logvfs::forget(old);
        }
    }
    logvfs::setLogPath(e.dataPath, e.logPath);
    catalog.write([&] {
        DatabaseEntry entry = e;
        const auto existing = catalog.database(e.name);
        if (existing) {
            entry.dbid = existing->dbid;
            catalog.updateDatabase(entry);
        } else {
            entry.dbid = catalog.nextDatabaseId();
            catalog.insertDatabase(entry);
        }
        catalog.removePending(op.id);
    });
    QFile::remove(decidedPath(catalog, op.token)); // the record that needed it is gone
}

void run(Catalog& catalog) {
    QList<PendingOperation> ops;
    try {
        ops = catalog.pending();
    } catch (const SqlError&) {
        return;
    }
    // What operations that are gone left in the lock folder once their record was gone (killed
    // between their last catalog transaction and their own clean-up): their lock files and
    // restore markers. Each is looked at under its operation's lock, and its record looked for
    // again then.
    const QDir locks(catalog.folder() + QStringLiteral("/locks"));
    const QStringList left =
        locks.entryList({QStringLiteral("op-*.lock"), QStringLiteral("decided-*")}, QDir::Files);
    for (const QString& name : left) {
        const QString token = name.startsWith(u"op-") ? name.mid(3).chopped(5) : name.mid(8);
        if (std::any_of(ops.begin(), ops.end(),
                        [&](const PendingOperation& op) { return op.token == token; }))
            continue; // handled below
        const QString path = aliveLockPath(catalog, token);
        DatabaseLock alive;
        if (!alive.tryLockExclusive(path) || !alive.holds(path))
            continue;
        try {
            const QList<PendingOperation> now = catalog.pending();
            if (std::any_of(now.begin(), now.end(),
                            [&](const PendingOperation& op) { return op.token == token; }))
                continue;
        } catch (const SqlError&) {
            continue;
        }
        QFile::remove(decidedPath(catalog, token));
        QFile::remove(path);
    }
    for (const PendingOperation& op : ops) {
        DatabaseLock alive;
        const QString path = aliveLockPath(catalog, op.token);
        if (!alive.tryLockExclusive(path) || !alive.holds(path))
            continue; // its process is still at work
        try {
            if (op.kind == PendingOperation::Restore && decided(catalog, op)) {
                // Sessions may hold the old database open: wait for them to leave it.
                DatabaseLock inUse;
                if (!inUse.tryLockExclusive(DatabaseLock::pathFor(catalog.folder(), op.entry.name)))
                    continue;
                finishRestore(catalog, op);
            } else {
                undo(catalog, op);
            }
        } catch (const SqlError&) {
            continue; // stays recorded for the next time
        }
        QFile::remove(aliveLockPath(catalog, op.token)); // while it is held
    }
}

} // namespace dbs::recovery
