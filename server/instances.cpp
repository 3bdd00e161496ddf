/*
 * Treats each subfolder of root() that holds a catalog as an instance, finding it by a
 * case-insensitive folder name and reading its state through Catalog. create validates the name
 * and mode, makes a 0700 folder and builds the catalog in it. drop checks ownership and holds an
 * exclusive lock on every database of the instance while it removes their files and the folder.
 * resolve turns a server name into a local instance name for find.
 */
#include "server/instances.h"

#include "server/catalog.h"
#include "server/dblock.h"
#include "server/messages.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>
#include <sys/stat.h>
#include <unistd.h>

namespace dbs::instances {
namespace {

// Empty names match nothing; a folder without a catalog is never an instance, whatever its name.
std::optional<QString> folderOf(const QString& name) {
    if (name.isEmpty())
        return std::nullopt;
    const QDir dir(root());
    for (const QString& entry : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (entry.compare(name, Qt::CaseInsensitive) == 0 && Catalog::exists(dir.filePath(entry)))
            return dir.filePath(entry);
    }
    return std::nullopt;
}

std::optional<Info> infoOf(const QString& folder) {
    try {
        Catalog catalog(folder);
        Info info;
        // The name comes from the folder itself, so it keeps the letter case given at creation.
        info.name = QFileInfo(folder).fileName();
        info.folder = folder;
        info.running = catalog.running();
        info.loginMode = catalog.loginMode();
        return info;
    } catch (const SqlError&) {
        return std::nullopt; // not (yet) a complete instance
    }
}

QString requireFolder(const QString& name) {
    const auto folder = folderOf(name);
    if (!folder)
        throw error(50000, {QStringLiteral("The instance '%1' does not exist.").arg(name)});
    return *folder;
}

bool isLocalMachine(const QString& machine) {
    static const QStringList local = {QStringLiteral("(local)"), QStringLiteral("."),
                                      QStringLiteral("localhost"), QStringLiteral("127.0.0.1")};
    if (machine.isEmpty() || local.contains(machine, Qt::CaseInsensitive))
        return true;
    const QString host = QSysInfo::machineHostName();
    // The host name is compared whole and by its first label, so host "box.lan" also matches
    // "BOX".
    return !host.isEmpty() && (machine.compare(host, Qt::CaseInsensitive) == 0 ||
                               machine.compare(host.section(u'.', 0, 0), Qt::CaseInsensitive) == 0);
}

} // namespace

QString root() {
    const QString env = qEnvironmentVariable("DBINSTANCE_ROOT");
    if (!env.isEmpty())
        return QDir::cleanPath(QDir(env).absolutePath());
    return QDir::homePath() + QStringLiteral("/.local/share/dbinstance");
}

void create(const QString& name, const QString& saPassword, int loginMode) {
    // One letter or underscore, then up to 15 letters, digits, '_' or '$': 1 to 16 characters, so
    // "_a$1" passes and "9x" fails.
    static const QRegularExpression valid(QStringLiteral("^[A-Za-z_][A-Za-z0-9_$]{0,15}$"));
    if (!valid.match(name).hasMatch())
        throw error(50000, {QStringLiteral("'%1' is not a valid instance name.").arg(name)});
    if (loginMode != TrustedOnly && loginMode != Mixed)
        throw error(50000, {QStringLiteral("The login mode must be 1 or 2.")});
    // A same-named folder without a catalog passes this check but makes the mkdir below fail.
    if (folderOf(name))
        throw error(50000, {QStringLiteral("The instance '%1' already exists.").arg(name)});
    if (!QDir(root()).exists()) {
        // Only the parent is made with default permissions; root itself gets 0700.
        QDir().mkpath(QFileInfo(root()).absolutePath());
        ::mkdir(QFile::encodeName(root()).constData(), 0700);
    }
    const QString folder = QDir(root()).filePath(name);
    // Company data, backups and the login hashes: for the owner's eyes only.
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0)
        throw error(50000,
                    {QStringLiteral("The instance folder '%1' cannot be created.").arg(folder)});
    try {
        Catalog::create(folder, saPassword, loginMode, Catalog::osAccount());
    } catch (...) {
        // Any failure removes the half-built folder, so no partial instance remains, then passes
        // the error on.
        QDir(folder).removeRecursively();
        throw;
    }
}

void start(const QString& name) {
    Catalog(requireFolder(name)).setRunning(true);
}

void stop(const QString& name) {
    Catalog(requireFolder(name)).setRunning(false);
}

void drop(const QString& name, bool force) {
    const QString folder = requireFolder(name);
    struct stat st = {};
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0 || st.st_uid != ::geteuid())
        throw error(50000, {QStringLiteral("The instance '%1' belongs to another account; only "
                                           "its owner can drop it.")
                                .arg(name)});
    QList<DatabaseEntry> databases;
    std::vector<DatabaseLock> locks;
    {
        Catalog catalog(folder);
        databases = catalog.databases();
        // A session holds its current database's lock: while any is held, the instance is in
        // use. The locks stay taken until everything is removed, so no session starts meanwhile.
        for (const DatabaseEntry& db : databases) {
            DatabaseLock lock;
            // Throwing here releases the locks already taken as `locks` unwinds, so nothing has
            // been removed; with force a refused lock is stored unheld and removal goes on.
            if (!lock.tryLockExclusive(DatabaseLock::pathFor(folder, db.name)) && !force)
                throw error(50000, {QStringLiteral("The instance '%1' is in use (database '%2'); "
                                                   "stop its sessions or drop it with --force.")
                                        .arg(name, db.name)});
            locks.push_back(std::move(lock));
        }
    }
    for (const DatabaseEntry& db : databases) {
        if (db.dbid == 1)
            continue; // master lives in the instance folder
        // Files of the other databases may lie outside the folder, so each is removed by its
        // registered path.
        QFile::remove(db.dataPath);
        QFile::remove(db.logPath);
    }
    // A folder that still exists counts as failure even when removeRecursively reported success.
    if (!QDir(folder).removeRecursively() || QFileInfo::exists(folder))
        throw error(50000,
                    {QStringLiteral("The instance folder '%1' could not be removed.").arg(folder)});
}

std::optional<Info> find(const QString& name) {
    const auto folder = folderOf(name);
    if (!folder)
        return std::nullopt;
    return infoOf(*folder);
}

QList<Info> list() {
    QList<Info> out;
    const QDir dir(root());
    // Sorted by name; half-created instances whose catalog cannot be read are left out by infoOf.
    for (const QString& entry : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (!Catalog::exists(dir.filePath(entry)))
            continue;
        if (auto info = infoOf(dir.filePath(entry)))
            out << *info;
    }
    return out;
}

std::optional<Info> resolve(const QString& serverName) {
    const QString s = serverName.trimmed();
    const qsizetype slash = s.indexOf(u'\\');
    // Example: " .\Lumeda,1433 " gives machine "." and instance "Lumeda"; "localhost" alone gives
    // no instance part.
    QString machine = (slash < 0 ? s : s.left(slash)).trimmed();
    QString instance = slash < 0 ? QString() : s.mid(slash + 1).trimmed();
    // A port after a comma says nothing about which instance is meant here.
    machine = machine.section(u',', 0, 0).trimmed();
    instance = instance.section(u',', 0, 0).trimmed();
    if (!isLocalMachine(machine))
        return std::nullopt;
    if (instance.isEmpty())
        instance = QStringLiteral("MSSQLSERVER");
    return find(instance);
}

} // namespace dbs::instances
