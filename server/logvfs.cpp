#include "server/logvfs.h"

#include "server/durable.h"
#include "server/error.h"
#include "server/messages.h"
#include "server/sqlitex.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>

// The VFS forwards everything to the platform's default VFS. Only the names of main journals
// change: "<data file>-journal" becomes the log file registered for that data file. Files of
// unregistered databases (and every other kind of file) keep their usual names.

namespace dbs::logvfs {
namespace {

constexpr char JournalSuffix[] = "-journal";

struct Registry {
    std::mutex mutex;
    // Full pathname of a data file (as the default VFS spells it) -> log file path.
    std::map<std::string, std::string> logs;
    // Name buffers handed to the default VFS. The default VFS keeps the pointer for the life of
    // the open file (it syncs the folder by that name), so buffers are never freed; there is one
    // per distinct log path, which keeps this small.
    std::map<std::string, std::unique_ptr<char[]>> names;
};

Registry& registry() {
    static Registry r;
    return r;
}

sqlite3_vfs* base = nullptr;
sqlite3_vfs vfs;

// Lays a file name out the way SQLite lays out the names it passes to xOpen: four zero bytes
// before it and an empty parameter list after it, so that SQLite's name helpers stay in bounds.
const char* stableName(Registry& r, const std::string& path) {
    auto it = r.names.find(path);
    if (it == r.names.end()) {
        auto buffer = std::make_unique<char[]>(path.size() + 8);
        std::memset(buffer.get(), 0, path.size() + 8);
        std::memcpy(buffer.get() + 4, path.data(), path.size());
        it = r.names.emplace(path, std::move(buffer)).first;
    }
    return it->second.get() + 4;
}

// The log path standing for the journal name, or nullptr when the name is not the main journal
// of a registered database.
const char* mappedJournal(const char* name) {
    if (!name)
        return nullptr;
    const size_t length = std::strlen(name);
    const size_t suffix = sizeof(JournalSuffix) - 1;
    if (length <= suffix || std::strcmp(name + length - suffix, JournalSuffix) != 0)
        return nullptr;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.logs.find(std::string(name, length - suffix));
    if (it == r.logs.end())
        return nullptr;
    return stableName(r, it->second);
}

std::string fullPathname(const QString& path) {
    const QByteArray native =
        QFile::encodeName(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    std::string out(static_cast<size_t>(base->mxPathname) + 1, '\0');
    if (base->xFullPathname(base, native.constData(), base->mxPathname + 1, out.data()) !=
        SQLITE_OK)
        return native.toStdString();
    out.resize(std::strlen(out.c_str()));
    return out;
}

int logOpen(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    if (flags & SQLITE_OPEN_MAIN_JOURNAL) {
        if (const char* log = mappedJournal(name)) {
            // The default VFS derives a journal's permissions from the data file by cutting its
            // name at the last '-', which goes wrong for a log file of any name. Opened as a
            // super-journal it gets the same durability (the folder is synced on creation)
            // without that guess.
            flags = (flags & ~SQLITE_OPEN_MAIN_JOURNAL) | SQLITE_OPEN_SUPER_JOURNAL;
            // The log file exists from the database's creation on, its folder entry on disk
            // (open() below): opened without "create", the default VFS does not sync the folder
            // again at every transaction.
            if (::access(log, F_OK) == 0)
                flags &= ~SQLITE_OPEN_CREATE;
            return base->xOpen(base, log, file, flags, outFlags);
        }
    }
    return base->xOpen(base, name, file, flags, outFlags);
}

int logDelete(sqlite3_vfs*, const char* name, int syncDir) {
    if (const char* log = mappedJournal(name)) {
        // The log file belongs to the database and stays in place: emptying it ends the
        // journal just as deleting it would.
        sqlite3_file* file = static_cast<sqlite3_file*>(sqlite3_malloc(base->szOsFile));
        if (!file)
            return SQLITE_IOERR_NOMEM;
        std::memset(file, 0, static_cast<size_t>(base->szOsFile));
        int outFlags = 0;
        int rc = base->xOpen(base, log, file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_SUPER_JOURNAL,
                             &outFlags);
        if (rc == SQLITE_CANTOPEN) {
            sqlite3_free(file);
            return SQLITE_IOERR_DELETE_NOENT;
        }
        if (rc == SQLITE_OK) {
            rc = file->pMethods->xTruncate(file, 0);
            if (rc == SQLITE_OK && syncDir)
                rc = file->pMethods->xSync(file, SQLITE_SYNC_NORMAL);
        }
        if (file->pMethods)
            file->pMethods->xClose(file);
        sqlite3_free(file);
        return rc == SQLITE_OK ? SQLITE_OK : SQLITE_IOERR_DELETE;
    }
    return base->xDelete(base, name, syncDir);
}

int logAccess(sqlite3_vfs*, const char* name, int flags, int* result) {
    if (const char* log = mappedJournal(name))
        return base->xAccess(base, log, flags, result);
    return base->xAccess(base, name, flags, result);
}

// Everything else goes straight to the default VFS.
int fullPathnameCall(sqlite3_vfs*, const char* name, int size, char* out) {
    return base->xFullPathname(base, name, size, out);
}
void* dlOpen(sqlite3_vfs*, const char* name) {
    return base->xDlOpen(base, name);
}
void dlError(sqlite3_vfs*, int size, char* out) {
    base->xDlError(base, size, out);
}
void (*dlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
    return base->xDlSym(base, handle, symbol);
}
void dlClose(sqlite3_vfs*, void* handle) {
    base->xDlClose(base, handle);
}
int randomness(sqlite3_vfs*, int size, char* out) {
    return base->xRandomness(base, size, out);
}
int vfsSleep(sqlite3_vfs*, int micro) {
    return base->xSleep(base, micro);
}
int currentTime(sqlite3_vfs*, double* out) {
    return base->xCurrentTime(base, out);
}
int lastError(sqlite3_vfs*, int size, char* out) {
    return base->xGetLastError ? base->xGetLastError(base, size, out) : 0;
}
int currentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
    return base->xCurrentTimeInt64(base, out);
}
int setSystemCall(sqlite3_vfs*, const char* name, sqlite3_syscall_ptr call) {
    return base->xSetSystemCall(base, name, call);
}
sqlite3_syscall_ptr getSystemCall(sqlite3_vfs*, const char* name) {
    return base->xGetSystemCall(base, name);
}
const char* nextSystemCall(sqlite3_vfs*, const char* name) {
    return base->xNextSystemCall(base, name);
}

[[noreturn]] void fail(const QString& dataPath, const QString& why) {
    throw SqlError(
        5120, 16,
        QStringLiteral("Unable to open the physical file \"%1\". Operating system error: "
                       "\"%2\".")
            .arg(QDir::toNativeSeparators(dataPath), why));
}

} // namespace

void install() {
    static std::once_flag once;
    std::call_once(once, [] {
        sqlite3_initialize();
        base = sqlite3_vfs_find(nullptr);
        vfs = *base;
        vfs.iVersion = base->iVersion < 3 ? base->iVersion : 3;
        vfs.zName = Name;
        vfs.pAppData = nullptr;
        vfs.pNext = nullptr;
        vfs.xOpen = logOpen;
        vfs.xDelete = logDelete;
        vfs.xAccess = logAccess;
        vfs.xFullPathname = fullPathnameCall;
        vfs.xDlOpen = base->xDlOpen ? dlOpen : nullptr;
        vfs.xDlError = base->xDlError ? dlError : nullptr;
        vfs.xDlSym = base->xDlSym ? dlSym : nullptr;
        vfs.xDlClose = base->xDlClose ? dlClose : nullptr;
        vfs.xRandomness = randomness;
        vfs.xSleep = vfsSleep;
        vfs.xCurrentTime = currentTime;
        vfs.xGetLastError = lastError;
        if (vfs.iVersion >= 2)
            vfs.xCurrentTimeInt64 = base->xCurrentTimeInt64 ? currentTimeInt64 : nullptr;
        if (vfs.iVersion >= 3) {
            vfs.xSetSystemCall = base->xSetSystemCall ? setSystemCall : nullptr;
            vfs.xGetSystemCall = base->xGetSystemCall ? getSystemCall : nullptr;
            vfs.xNextSystemCall = base->xNextSystemCall ? nextSystemCall : nullptr;
        }
        sqlite3_vfs_register(&vfs, 0);
    });
}

void setLogPath(const QString& dataPath, const QString& logPath) {
    install();
    const std::string key = fullPathname(dataPath);
    const std::string log = fullPathname(logPath);
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.logs[key] = log;
}

void forget(const QString& dataPath) {
    install();
    const std::string key = fullPathname(dataPath);
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.logs.erase(key);
}

sqlite3* open(const QString& dataPath, const QString& logPath, bool create,
              const int* lockTimeoutMs) {
    install();
    const bool dataExists = QFileInfo::exists(dataPath);
    if (!dataExists && !create)
        fail(dataPath, QStringLiteral("No such file or directory"));
    if (!QFileInfo::exists(logPath) || (create && !dataExists)) {
        // A new database starts with an empty log; an existing one whose log went missing gets
        // an empty one (there is then nothing to roll back). Readable by the owner only.
        if (!durable::createEmpty(logPath))
            fail(logPath, QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (create && !dataExists) {
        const int fd = ::open(QFile::encodeName(dataPath).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            fail(dataPath, QString::fromLocal8Bit(std::strerror(errno)));
        ::close(fd);
    }
    setLogPath(dataPath, logPath);

    sqlite3* db = nullptr;
    const QByteArray path = QFile::encodeName(dataPath);
    int flags = SQLITE_OPEN_READWRITE;
    if (create)
        flags |= SQLITE_OPEN_CREATE;
    int rc = sqlite3_open_v2(path.constData(), &db, flags, Name);
    QString why;
    if (rc == SQLITE_OK) {
        // Another connection may be writing: wait for it before the first read.
        sqlx::waitForLocks(db, lockTimeoutMs);
        // Reading the schema rolls back a transaction a crash left in the log file.
        QByteArray mode;
        rc = sqlite3_exec(
            db, "PRAGMA journal_mode=TRUNCATE; SELECT count(*) FROM sqlite_master;",
            [](void* out, int columns, char** values, char** names) {
                if (columns == 1 && values[0] && std::strcmp(names[0], "journal_mode") == 0)
                    *static_cast<QByteArray*>(out) = values[0];
                return 0;
            },
            &mode, nullptr);
        if (rc == SQLITE_OK && mode != "truncate")
            why = QStringLiteral("the log file cannot hold the journal (mode %1)")
                      .arg(QString::fromLatin1(mode));
    }
    if ((rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED) {
        sqlite3_close_v2(db);
        throw error(1222);
    }
    if (rc != SQLITE_OK || !why.isEmpty()) {
        if (why.isEmpty())
            why = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        fail(dataPath, why);
    }
    return db;
}

} // namespace dbs::logvfs
