/*
 * Guards file-level operations on databases (create, drop, restore, backup) with a pending record
 * in the catalog so an interrupted one can be undone or finished later. An Operation takes an
 * exclusive lock on a lock file named by its token for its whole life, marking its process as
 * still at work. record() stores the pending entry and must come before decide(), done() or
 * complete(). If the Operation ends without done() or complete(), its destructor finishes a
 * decided restore and undoes anything else. run() walks the stored records, skipping those whose
 * lock is still held.
 */
#include "server/recovery.h"

#include "server/durable.h"
#include "server/logvfs.h"
#include "server/messages.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <cerrno>
#include <cstring>

namespace dbs::recovery {
namespace {

QString aliveLockPath(const Catalog& catalog, const QString& token) {
    return catalog.folder() + QStringLiteral("/locks/op-") + token + QStringLiteral(".lock");
}

// Paths differing only in letter case count as the same file.
bool samePath(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

void removeOrThrow(const QString& path) {
    // An empty path is a no-op; a failure throws 5133 with the path and the errno number followed
    // by its text in parentheses.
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
    // The record is dropped only after all removals succeed, so a throw above keeps it for another
    // attempt.
    catalog.write([&] { catalog.removePending(op.id); });
}

} // namespace

Operation::Operation(Catalog& catalog, PendingOperation op)
    : catalog_(catalog), op_(std::move(op)) {
    // The token is set before record() so the stored entry names this lock file, which run()
    // tests.
    op_.token = QUuid::createUuid().toString(QUuid::Id128);
    if (!alive_.tryLockExclusive(aliveLockPath(catalog_, op_.token)))
        throw error(50000, {QStringLiteral("The operation lock of the instance '%1' cannot be "
                                           "taken.")
                                .arg(catalog_.folder())});
}

Operation::~Operation() {
    // A decided operation is carried forward rather than undone; errors are swallowed because a
    // destructor must not throw.
    if (recorded_ && !finished_) {
        try {
            if (op_.state == PendingOperation::Decided)
                finishRestore(catalog_, op_);
            else
                undo(catalog_, op_);
        } catch (const SqlError&) {
            // Left recorded: recovery tries again at the next logon.
        }
    }
    alive_.unlock();
    QFile::remove(aliveLockPath(catalog_, op_.token));
}

void Operation::record() {
    op_.id = catalog_.addPending(op_);
    recorded_ = true;
}

void Operation::decide() {
    // The catalog is written first; if that throws, op_ stays undecided and the destructor undoes
    // instead.
    catalog_.write([&] { catalog_.setPendingState(op_.id, PendingOperation::Decided); });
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
    if (!durable::createEmpty(e.logPath))
        throw error(5133, {e.logPath, QString::fromLocal8Bit(std::strerror(errno))});
    if (QFileInfo::exists(op.temporary)) {
        // The rename happens only while the temporary file exists, so a retry after a completed
        // rename skips straight to the cleanup.
        if (durable::calls().rename(op.temporary, e.dataPath) != 0 ||
            !durable::syncFolderOf(e.dataPath))
            throw error(5133, {e.dataPath, QString::fromLocal8Bit(std::strerror(errno))});
    }
    for (const QString& old : {op.oldData, op.oldLog}) {
        // An old file now reused as the new data or log path is kept.
        if (!old.isEmpty() && !samePath(old, e.dataPath) && !samePath(old, e.logPath)) {
            removeOrThrow(old);
            logvfs::forget(old);
        }
    }
    logvfs::setLogPath(e.dataPath, e.logPath);
    catalog.write([&] {
        DatabaseEntry entry = e;
        // A database already in the catalog keeps its dbid; a new one gets the next id. The
        // pending record goes in the same write.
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
}

void run(Catalog& catalog) {
    QList<PendingOperation> ops;
    try {
        ops = catalog.pending();
    } catch (const SqlError&) {
        // An unreadable catalog skips recovery entirely.
        return;
    }
    for (const PendingOperation& op : ops) {
        DatabaseLock alive;
        if (!alive.tryLockExclusive(aliveLockPath(catalog, op.token)))
            continue; // its process is still at work
        try {
            if (op.kind == PendingOperation::Restore && op.state == PendingOperation::Decided) {
                // Sessions may hold the old database open: wait for them to leave it.
                DatabaseLock inUse;
                // If the database's lock is held, the restore waits for a later run.
                if (!inUse.tryLockExclusive(DatabaseLock::pathFor(catalog.folder(), op.entry.name)))
                    continue;
                finishRestore(catalog, op);
            } else {
                undo(catalog, op);
            }
        } catch (const SqlError&) {
            continue; // stays recorded for the next time
        }
        // The lock file is removed only after the record was handled.
        alive.unlock();
        QFile::remove(aliveLockPath(catalog, op.token));
    }
}

} // namespace dbs::recovery
