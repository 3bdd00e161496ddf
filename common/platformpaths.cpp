/*
 * Path rules for this platform. Joining and temporary paths are plain string work. fixedDrives
 * reads /proc/self/mounts through parseMounts, filters each entry with isFixedCandidate, then
 * checks the live device (block device, not removable, storage ready) and attaches udev labels.
 * The captions made by driveCaption are turned back into mount points by folderRoot, so the two
 * must keep one format.
 */
#include "common/platformpaths.h"
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QStandardPaths>
#include <QStorageInfo>
#include <sys/stat.h>

namespace platform {

QString join(const QString& folder, const QString& name) {
    // No separator is dropped or merged: join("/", "bsd") gives "//bsd".
    return folder + Separator + name;
}

QString userLockFolder() {
    // Read directly: asking for the runtime location warns, and falls back to a folder in
    // /tmp, when the session has none.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // The runtime folder is used only when it exists as a folder and is writable; otherwise the
    // cache folder is used.
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir() && QFileInfo(runtime).isWritable())
        return runtime;
    QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty())
        cache = QDir::homePath() + QStringLiteral("/.cache");
    QDir().mkpath(cache);
    return cache;
}

bool isMountPoint(const QString& path) {
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isDir())
        return false;
    const QString canonical = info.canonicalFilePath();
    const QStorageInfo storage(canonical);
    // Compared with the canonical path, so a symbolic link to a mount point counts as one.
    if (storage.isValid() && QDir::cleanPath(storage.rootPath()) == canonical)
        return true;
    // A file system the mount table does not show: its root sits on another device than its
    // parent folder (or is its own parent).
    struct stat self {
    }, parent{};
    if (::stat(QFile::encodeName(canonical).constData(), &self) != 0 ||
        ::stat(QFile::encodeName(canonical + QStringLiteral("/..")).constData(), &parent) != 0)
        return false;
    // Example: "/" is its own parent, so both stat calls see the same inode and "/" counts as a
    // mount point even without a matching device.
    return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

bool isDriveRoot(const QString& path) {
    // A trailing separator alone is enough: "/data/" is refused without looking at the disk.
    return path.endsWith(Separator) || isMountPoint(path);
}

QString tempFolder(const QString& folder) {
    return folder.isEmpty() ? QDir::tempPath() : folder;
}

QString archivePath(const QString& folder) {
    // With no folder given this is the system temporary folder joined with "bsd".
    return join(tempFolder(folder), QStringLiteral("bsd"));
}

QString prototypeCopyPath(const QString& folder) {
    return join(tempFolder(folder), QStringLiteral("prototip"));
}

QString shortPath(const QString& path) {
    return path;
}

QString driveCaption(const QString& mountPoint, const QString& label) {
    QString caption = mountPoint + QLatin1Char(' ');
    if (!label.isEmpty())
        caption += QLatin1Char('[') + label + QLatin1Char(']');
    return caption;
}

QString folderRoot(const QString& caption) {
    // The caption is "<mount point> " optionally followed by "[label]"; the mount point itself
    // may hold blanks and brackets, so cut at the blank the caption added.
    QString text = caption;
    if (text.endsWith(QLatin1Char(']'))) {
        // The last " [" is taken, so a bracket inside the mount point is kept: "/a [x] [L]" gives
        // "/a [x]".
        const qsizetype open = text.lastIndexOf(QStringLiteral(" ["));
        if (open >= 0)
            return text.left(open);
    }
    if (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    return text;
}

namespace {

// Decodes the octal escapes of a mount table field ("\040" is a blank).
QString unescapeMountField(const QByteArray& field) {
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        // An escape is a backslash and three octal digits; when they do not parse, the backslash
        // is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            // "\040" reads as octal 40, which is 32, the blank.
            const int value = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out.append(char(value));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    // Decoded bytes are gathered first and read as UTF-8 once, so escapes that form one multi-byte
    // character stay together.
    return QString::fromUtf8(out);
}

// Decodes the "\x20" escapes udev uses in /dev/disk/by-label names.
QString unescapeLabel(const QString& name) {
    QByteArray in = name.toUtf8();
    QByteArray out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        // Only "\x" followed by two hex digits is decoded; i then skips the "x" and both digits.
        if (in[i] == '\\' && i + 3 < in.size() && in[i + 1] == 'x') {
            bool ok = false;
            const int value = in.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                out.append(char(value));
                i += 3;
                continue;
            }
        }
        out.append(in[i]);
    }
    return QString::fromUtf8(out);
}

bool isBlockDevice(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISBLK(st.st_mode);
}

// Removable media report "1" in /sys/class/block/<name>/removable; a partition carries the
// flag of its disk, one folder up.
bool isRemovable(const QString& device) {
    // The device path is resolved first, so "/dev/disk/by-uuid/..." or "/dev/root" becomes the
    // kernel name, e.g. "sda1".
    const QString name = QFileInfo(QFileInfo(device).canonicalFilePath()).fileName();
    if (name.isEmpty())
        return false;
    const QString sys = QFileInfo(QStringLiteral("/sys/class/block/") + name).canonicalFilePath();
    // The first readable flag decides: for "sda1" the partition folder has no flag, so the disk
    // folder "sda" above it answers.
    for (const QString& folder : {sys, QFileInfo(sys).path()}) {
        QFile flag(folder + QStringLiteral("/removable"));
        if (flag.open(QIODevice::ReadOnly))
            return flag.readAll().trimmed() == "1";
    }
    return false;
}

QHash<QString, QString> labelsByDevice() {
    QHash<QString, QString> labels;
    QDirIterator it(QStringLiteral("/dev/disk/by-label"), QDir::System | QDir::Files);
    while (it.hasNext()) {
        it.next();
        // Keyed by the resolved device path, the same key fixedDrives looks up, so a label is
        // found whichever link named the device.
        labels.insert(it.fileInfo().canonicalFilePath(), unescapeLabel(it.fileName()));
    }
    return labels;
}

} // namespace

QList<MountEntry> parseMounts(const QString& text) {
    QList<MountEntry> entries;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Blanks inside paths are escaped in the table, so splitting on blanks keeps each field
        // whole; lines with fewer than three fields are skipped.
        const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (fields.size() < 3)
            continue;
        // The type field is not unescaped; only the device and mount point can carry escapes.
        entries.append({unescapeMountField(fields[0].toUtf8()),
                        unescapeMountField(fields[1].toUtf8()), fields[2]});
    }
    return entries;
}

bool isFixedCandidate(const MountEntry& entry) {
    if (!entry.device.startsWith(QStringLiteral("/dev/")))
        return false;
    // The text after "/dev/", tested by prefix, so "loop0" and "sr0" are both refused.
    const QString name = entry.device.mid(5);
    for (const char* prefix : {"ram", "zram", "loop", "sr", "fd", "nbd"})
        if (name.startsWith(QLatin1String(prefix)))
            return false;
    static const QSet<QString> excluded = {
        // pseudo and memory file systems
        QStringLiteral("proc"), QStringLiteral("sysfs"), QStringLiteral("devtmpfs"),
        QStringLiteral("devpts"), QStringLiteral("tmpfs"), QStringLiteral("ramfs"),
        QStringLiteral("cgroup"), QStringLiteral("cgroup2"), QStringLiteral("overlay"),
        QStringLiteral("squashfs"), QStringLiteral("autofs"), QStringLiteral("debugfs"),
        QStringLiteral("securityfs"), QStringLiteral("pstore"), QStringLiteral("mqueue"),
        QStringLiteral("hugetlbfs"), QStringLiteral("configfs"), QStringLiteral("fusectl"),
        QStringLiteral("binfmt_misc"), QStringLiteral("tracefs"), QStringLiteral("bpf"),
        // optical media
        QStringLiteral("iso9660"), QStringLiteral("udf"),
        // network file systems
        QStringLiteral("nfs"), QStringLiteral("nfs4"), QStringLiteral("cifs"),
        QStringLiteral("smbfs"), QStringLiteral("smb3"), QStringLiteral("9p"),
        QStringLiteral("ceph"), QStringLiteral("glusterfs"), QStringLiteral("afs")};
    // The "fuse" prefix also refuses "fuseblk" and "fuse.sshfs".
    if (excluded.contains(entry.type) || entry.type.startsWith(QStringLiteral("fuse")))
        return false;
    return true;
}

QList<Drive> fixedDrives() {
    QFile mounts(QStringLiteral("/proc/self/mounts"));
    if (!mounts.open(QIODevice::ReadOnly))
        return {};
    const QList<MountEntry> entries = parseMounts(QString::fromUtf8(mounts.readAll()));
    const QHash<QString, QString> labels = labelsByDevice();
    QList<Drive> drives;
    QSet<QString> seen;
    for (const MountEntry& entry : entries) {
        if (!isFixedCandidate(entry) || !QFileInfo(entry.mountPoint).isDir())
            continue;
        const QString device = QFileInfo(entry.device).canonicalFilePath();
        // The set of seen devices keeps the first mount of each device, so bind mounts and second
        // mounts add no entry.
        if (device.isEmpty() || seen.contains(device) || !isBlockDevice(device) ||
            isRemovable(device))
            continue;
        const QStorageInfo storage(entry.mountPoint);
        // A device whose storage is not valid or not ready is skipped but not marked seen, so a
        // later mount of it can still be listed.
        if (!storage.isValid() || !storage.isReady())
            continue;
        seen.insert(device);
        // The device is stored as the table names it, while the label is looked up by its resolved
        // path.
        drives.append({entry.mountPoint, entry.device, labels.value(device)});
    }
    return drives;
}

} // namespace platform
