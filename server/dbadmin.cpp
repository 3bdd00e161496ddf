// CREATE DATABASE, DROP DATABASE, BACKUP and RESTORE.
#include "server/backupfile.h"
#include "server/durable.h"
#include "server/logvfs.h"
#include "server/messages.h"
#include "server/recovery.h"
#include "server/sessionimpl.h"
#include "server/sqlitex.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>
#include <QtEndian>
#include <cstdio>
#include <optional>
#include <sqlite3.h>

namespace dbs {
namespace {

bool samePath(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// A connection of its own to a database file, closed on destruction.
struct Connection {
    sqlite3* db = nullptr;
    Connection(const QString& data, const QString& log, bool create,
               const int* lockTimeoutMs = nullptr)
        : db(logvfs::open(data, log, create, lockTimeoutMs)) {
        sqlx::configure(db, lockTimeoutMs);
    }
    ~Connection() {
        if (!sqlite3_get_autocommit(db))
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close_v2(db);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
};

QString osError(int code) {
    return QStringLiteral("%1(%2)").arg(code).arg(QString::fromLocal8Bit(strerror(code)));
}

// Whether an image file looks like a sound database file. The bytes were already checked
// against the backup's checksum while they were extracted, so this only makes sure they are a
// database at all: the header's magic, a valid page size, a page count that accounts for the
// whole file, and a schema SQLite can read. It reads the header and the schema pages, never
// the whole file.
bool isSoundImage(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const qint64 size = file.size();
    const QByteArray header = file.read(100);
    file.close();
    if (header.size() != 100 || !header.startsWith(QByteArrayView("SQLite format 3\0", 16)))
        return false;
    const auto* h = reinterpret_cast<const uchar*>(header.constData());
    const quint32 rawPageSize = qFromBigEndian<quint16>(h + 16);
    const qint64 pageSize = rawPageSize == 1 ? 65536 : rawPageSize;
    if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0)
        return false;
    // Rollback-journal files only (write and read versions 1): nothing else is ever backed up.
    if (h[18] != 1 || h[19] != 1)
        return false;
    // The page count in the header is valid when the change counter matches the number
    // written beside it; an older writer leaves it stale and only the file size counts.
    const quint32 pages = qFromBigEndian<quint32>(h + 28);
    const bool countValid =
        pages > 0 && qFromBigEndian<quint32>(h + 24) == qFromBigEndian<quint32>(h + 92);
    if (size == 0 || size % pageSize != 0 || (countValid && pages * pageSize != size))
        return false;

    sqlite3* db = nullptr;
    bool ok = false;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) ==
        SQLITE_OK) {
        ok = sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr) ==
             SQLITE_OK;
    }
    sqlite3_close_v2(db);
    return ok;
}

// A database name: no folder separators, dots alone or control characters, so that no file
// named after it lands outside its folder.
void requireValidName(const QString& name) {
    bool valid = !name.trimmed().isEmpty() && name.size() <= 128 && name != u"." && name != u"..";
    for (const QChar c : name)
        valid = valid && c != u'/' && c != u'\\' && c.unicode() >= 0x20 && c.unicode() != 0x7f;
    if (!valid)
        throw SqlError(15006, 16,
                       QStringLiteral("'%1' is not a valid name because it contains invalid "
                                      "characters.")
                           .arg(name));
}

// Where a file named in a statement goes: a relative name lies in the instance folder and may
// not climb out of it ("../x"); an absolute path is the administrator's choice.
QString placedFile(const QString& folder, const QString& path) {
    const QString p = path.trimmed();
    if (!QDir::isRelativePath(p))
        return QDir::cleanPath(p);
    const QString placed = QDir::cleanPath(QDir(folder).absoluteFilePath(p));
    if (!placed.startsWith(QDir::cleanPath(folder) + u'/'))
        throw error(5105, {p});
    return placed;
}

backupfile::SetInfo pickSet(const QString& device, int position) {
    const QList<backupfile::SetInfo> sets = backupfile::read(device);
    for (const backupfile::SetInfo& s : sets) {
        if (s.position == position)
            return s;
    }
    throw error(4038, {QString::number(position), device});
}

} // namespace

void SessionImpl::createDatabase(const QString& statement, Bindings& bindings) {
    const tsql::CreateDatabase request = tsql::parseCreateDatabase(
        statement, [&](const tsql::Token& t) { return bindings.resolve(t); });
    requireNoTransaction(QStringLiteral("CREATE DATABASE"));
    if (!hasRole(QStringLiteral("dbcreator")))
        throw error(262, {QStringLiteral("CREATE DATABASE"), QStringLiteral("master")});
    requireValidName(request.name);
    DatabaseEntry e;
    e.name = request.name;
    e.dataLogical = request.data && !request.data->logicalName.isEmpty() ? request.data->logicalName
                                                                         : request.name;
    e.logLogical = request.log && !request.log->logicalName.isEmpty()
                       ? request.log->logicalName
                       : request.name + QStringLiteral("_log");
    // Files named without a folder go to the instance's folder, and never out of it.
    e.dataPath = placedFile(instance.folder, request.data && !request.data->fileName.isEmpty()
                                                 ? request.data->fileName
                                                 : request.name + QStringLiteral(".mdf"));
    if (request.log && !request.log->fileName.isEmpty()) {
        e.logPath = placedFile(instance.folder, request.log->fileName);
    } else {
        const QFileInfo data(e.dataPath);
        e.logPath =
            data.absolutePath() + u'/' + data.completeBaseName() + QStringLiteral("_log.ldf");
    }
    e.familyId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    if (samePath(e.dataPath, e.logPath))
        throw error(5170, {e.logPath});

    DatabaseLock lock;
    if (!lock.tryLockExclusive(DatabaseLock::pathFor(instance.folder, e.name)))
        throw error(1801, {e.name});
    PendingOperation intent;
    intent.kind = PendingOperation::Create;
    intent.entry = e;
    recovery::Operation op(*catalog, intent);
    // The claim on the name and the files is part of the catalog's transaction: of two
    // creations or restores naming the same file, one fails.
    catalog->write([&] {
        if (catalog->database(e.name))
            throw error(1801, {e.name});
        for (const QString& path : {e.dataPath, e.logPath}) {
            if (catalog->fileClaimed(path, QString()) || QFileInfo::exists(path))
                throw error(5170, {path});
            if (!QFileInfo(path).absoluteDir().exists())
                throw error(5105, {path});
        }
        op.record();
    });
    {
        Connection c(e.dataPath, e.logPath, true);
        ensureSystemTables(c.db, QStringLiteral("main"));
    }
    if (!durable::syncFolderOf(e.dataPath) || !durable::syncFolderOf(e.logPath))
        throw error(5105, {e.dataPath});
    catalog->write([&] {
        e.dbid = catalog->nextDatabaseId();
        catalog->insertDatabase(e);
        op.done();
    });
}

void SessionImpl::dropDatabase(const QString& statement) {
    const QStringList names = tsql::parseDropDatabase(statement);
    requireNoTransaction(QStringLiteral("DROP DATABASE"));
    for (const QString& name : names) {
        const auto entry = catalog->database(name);
        if (!entry)
            throw error(3701, {QStringLiteral("database"), name});
        if (entry->dbid == 1)
            throw error(3708, {entry->name});
        if (!hasRole(QStringLiteral("dbcreator")))
            throw error(262, {QStringLiteral("DROP DATABASE"), entry->name});
        DatabaseLock lock;
        if (!lock.tryLockExclusive(DatabaseLock::pathFor(instance.folder, entry->name)))
            throw error(3702, {entry->name});
        PendingOperation intent;
        intent.kind = PendingOperation::Drop;
        intent.entry = *entry;
        recovery::Operation op(*catalog, intent);
        // Unregistered and recorded in one step; the files go after, by this process or, if it
        // dies first, by the next session's recovery.
        catalog->write([&] {
            catalog->removeDatabase(entry->name);
            op.record();
        });
        if (!durable::removeFile(entry->dataPath) || !durable::removeFile(entry->logPath))
            throw error(5133, {entry->dataPath, osError(errno)});
        logvfs::forget(entry->dataPath);
        catalog->write([&] { op.done(); });
    }
}

void SessionImpl::backup(const QString& statement, Bindings& bindings) {
    try {
        const tsql::Backup b =
            tsql::parseBackup(statement, [&](const tsql::Token& t) { return bindings.resolve(t); });
        if (inTransaction())
            throw error(3021);
        const auto entry = catalog->database(b.database);
        if (!entry)
            throw error(911, {b.database});
        const QString device = filePath(b.device);
        if (const auto user = catalog->databaseUsingFile(device, QString()))
            throw error(
                3201, {device,
                       QStringLiteral("32(The file is a file of database '%1'.)").arg(user->name)});
        Connection c(entry->dataPath, entry->logPath, false, &lockTimeoutMs);
        // A read transaction keeps writers from committing while the image is copied.
        sqlx::exec(c.db, QStringLiteral("BEGIN"));
        sqlx::scalar(c.db, QStringLiteral("SELECT count(*) FROM sqlite_master"));
        if (!hasRole(QStringLiteral("dbcreator")) && !hasRole(QStringLiteral("diskadmin"))) {
            sqlite3* own = db;
            db = c.db;
            const bool owner = isDbOwner(QStringLiteral("main"));
            db = own;
            if (!owner)
                throw error(262, {QStringLiteral("BACKUP DATABASE"), entry->name});
        }
        backupfile::SetInfo info;
        info.databaseName = entry->name;
        info.familyId = entry->familyId;
        info.startDate = QDateTime::currentDateTime();
        info.files << backupfile::FileEntry{entry->dataLogical, entry->dataPath, false,
                                            QFileInfo(entry->dataPath).size()}
                   << backupfile::FileEntry{entry->logLogical, entry->logPath, true,
                                            QFileInfo(entry->logPath).size()};
        // A backup that replaces a file writes a new one beside it: recorded, so that a crash
        // leaves no half-written file behind.
        std::optional<recovery::Operation> op;
        QString temporary;
        // (A new file is written without a name until it is complete: nothing to record.)
        if (b.init && QFileInfo::exists(device)) {
            PendingOperation intent;
            intent.kind = PendingOperation::Backup;
            intent.entry.name = entry->name;
            intent.temporary = device + QStringLiteral(".writing-") +
                               QUuid::createUuid().toString(QUuid::Id128).left(12);
            temporary = intent.temporary;
            op.emplace(*catalog, intent);
            catalog->write([&] { op->record(); });
        }
        backupfile::write(device, b.init, info, entry->dataPath, temporary);
        if (op)
            catalog->write([&] { op->done(); });
        sqlx::exec(c.db, QStringLiteral("COMMIT"));
    } catch (const SqlError& e) {
        throw terminating(e, QStringLiteral("BACKUP DATABASE"));
    }
}

void SessionImpl::restore(const QString& statement, Bindings& bindings, Outcome& out) {
    QString name = QStringLiteral("RESTORE DATABASE");
    try {
        const tsql::Restore r = tsql::parseRestore(
            statement, [&](const tsql::Token& t) { return bindings.resolve(t); });
        const QString device = filePath(r.device);
        switch (r.kind) {
        case tsql::Restore::Database: {
            tsql::Restore local = r;
            local.device = device;
            restoreDatabase(local);
            return;
        }
        case tsql::Restore::FileListOnly: {
            name = QStringLiteral("RESTORE FILELIST");
            const backupfile::SetInfo set = pickSet(device, r.file);
            ResultSet rs;
            rs.columns = {QStringLiteral("LogicalName"), QStringLiteral("PhysicalName"),
                          QStringLiteral("Type"),        QStringLiteral("FileGroupName"),
                          QStringLiteral("Size"),        QStringLiteral("MaxSize")};
            for (const backupfile::FileEntry& f : set.files)
                rs.rows << QVariantList{f.logicalName,
                                        f.physicalPath,
                                        f.isLog ? QStringLiteral("L") : QStringLiteral("D"),
                                        f.isLog ? QVariant() : QVariant(QStringLiteral("PRIMARY")),
                                        f.size,
                                        qlonglong(35184372080640)};
            out.resultSets << rs;
            return;
        }
        case tsql::Restore::HeaderOnly: {
            name = QStringLiteral("RESTORE HEADERONLY");
            ResultSet rs;
            rs.columns = {QStringLiteral("BackupName"), QStringLiteral("BackupType"),
                          QStringLiteral("Position"),   QStringLiteral("DatabaseName"),
                          QStringLiteral("BackupSize"), QStringLiteral("BackupStartDate"),
                          QStringLiteral("FamilyGUID")};
            for (const backupfile::SetInfo& s : backupfile::read(device))
                rs.rows << QVariantList{
                    QVariant(),  1,
                    s.position,  s.databaseName,
                    s.imageSize, s.startDate.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")),
                    s.familyId};
            out.resultSets << rs;
            return;
        }
        case tsql::Restore::VerifyOnly: {
            name = QStringLiteral("VERIFY DATABASE");
            QTemporaryDir scratch;
            for (const backupfile::SetInfo& s : backupfile::read(device)) {
                const QString image = scratch.filePath(QString::number(s.position));
                backupfile::extract(device, s.position, image);
                const bool sound = isSoundImage(image);
                QFile::remove(image);
                if (!sound)
                    throw error(3241, {device});
            }
            return;
        }
        }
    } catch (const SqlError& e) {
        throw terminating(e, name);
    }
}

void SessionImpl::restoreDatabase(const tsql::Restore& r) {
    if (inTransaction())
        throw error(3021);
    requireValidName(r.database);
    if (!hasRole(QStringLiteral("dbcreator")))
        throw error(3110, {r.database});
    const backupfile::SetInfo set = pickSet(r.device, r.file);
    const auto existing = catalog->database(r.database);
    if (existing && existing->dbid == 1)
        throw error(3108); // the catalog is never replaced under a running instance
    if (existing && !r.replace &&
        set.databaseName.compare(existing->name, Qt::CaseInsensitive) != 0)
        throw error(3154, {existing->name});

    const backupfile::FileEntry* dataFile = nullptr;
    const backupfile::FileEntry* logFile = nullptr;
    for (const backupfile::FileEntry& f : set.files) {
        if (f.isLog && !logFile)
            logFile = &f;
        if (!f.isLog && !dataFile)
            dataFile = &f;
    }
    if (!dataFile || !logFile)
        throw error(3241, {r.device});
    // The last MOVE of a logical name decides where its file goes.
    QString dataTarget, logTarget;
    for (const auto& [logical, path] : r.moves) {
        if (logical.compare(dataFile->logicalName, Qt::CaseInsensitive) == 0)
            dataTarget = path;
        else if (logical.compare(logFile->logicalName, Qt::CaseInsensitive) == 0)
            logTarget = path;
        else
            throw error(3234, {logical, set.databaseName});
    }
    if (dataTarget.isEmpty())
        dataTarget = existing ? existing->dataPath : dataFile->physicalPath;
    if (logTarget.isEmpty())
        logTarget = existing ? existing->logPath : logFile->physicalPath;
    dataTarget = filePath(dataTarget);
    logTarget = filePath(logTarget);
    if (samePath(dataTarget, logTarget))
        throw error(1834, {logTarget, r.database});
    for (const QString& target : {dataTarget, logTarget}) {
        if (const auto other = catalog->databaseUsingFile(target, r.database))
            throw error(1834, {target, other->name});
        const bool ownFile = existing && (samePath(target, existing->dataPath) ||
                                          samePath(target, existing->logPath));
        if (!r.replace && !ownFile && QFileInfo::exists(target))
            throw error(3142, {target});
        if (!QFileInfo(target).absoluteDir().exists())
            throw error(5133, {target, osError(ENOENT)});
    }

    DatabaseLock lock;
    if (!lock.tryLockExclusive(DatabaseLock::pathFor(instance.folder, r.database)))
        throw error(3101);

    // Everything is written beside the target first and checked; only then does it replace
    // anything, so a failed restore leaves the old database as it was.
    PendingOperation intent;
    intent.kind = PendingOperation::Restore;
    intent.temporary = dataTarget + QStringLiteral(".restoring-") +
                       QUuid::createUuid().toString(QUuid::Id128).left(8);
    DatabaseEntry& e = intent.entry;
    e = existing ? *existing : DatabaseEntry{};
    if (!existing)
        e.name = r.database;
    e.dataPath = dataTarget;
    e.logPath = logTarget;
    e.dataLogical = dataFile->logicalName;
    e.logLogical = logFile->logicalName;
    e.familyId = set.familyId;
    if (existing) {
        intent.oldData = existing->dataPath;
        intent.oldLog = existing->logPath;
    }
    recovery::Operation op(*catalog, intent);
    // The claim on the files is part of the catalog's transaction: of two restores or creations
    // naming the same file, one fails.
    catalog->write([&] {
        for (const QString& target : {dataTarget, logTarget}) {
            if (const auto other = catalog->databaseUsingFile(target, r.database))
                throw error(1834, {target, other->name});
            if (catalog->fileClaimed(target, r.database))
                throw error(1834, {target, r.database});
        }
        op.record();
    });
    backupfile::extract(r.device, set.position, op.op().temporary);
    if (!isSoundImage(op.op().temporary))
        throw error(3241, {r.device});
    op.decide();
    op.complete();
}

} // namespace dbs
