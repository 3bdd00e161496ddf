#pragma once
// Paths on this platform. The product's rules were written for drive letters and backslashes;
// here folders are joined with "/", a "drive" is a local mounted file system and the temporary
// backup files live in the system's temporary folder. Every rule that joins or inspects a path
// goes through this module.
#include <QList>
#include <QString>

namespace platform {

inline constexpr QChar Separator = QLatin1Char('/');

// folder + "/" + name, exactly (no cleaning: the folders are used as stored).
QString join(const QString& folder, const QString& name);

// A drive root is refused as a storage folder: a path whose last character is the separator,
// or the root of a file system ("/mnt/data" where a disk is mounted), as a drive's root is.
bool isDriveRoot(const QString& path);
// Whether an existing folder is where a file system is mounted ("/" included).
bool isMountPoint(const QString& path);

// The default Conf row, written when the table is empty: both folders the root, so that the
// administrator has to choose two real folders before anything is stored.
inline const QString DefaultDataFolder = QStringLiteral("/");
inline const QString DefaultLogFolder = QStringLiteral("/");

// The system's temporary folder, or `tempFolder` when it is not empty.
QString tempFolder(const QString& tempFolder = {});
// The archive written while a company is re-opened: <temp>/bsd.
QString archivePath(const QString& tempFolder = {});
// The copy of the prototype backup made while a company is created: <temp>/prototip.
QString prototypeCopyPath(const QString& tempFolder = {});

// A folder of the user's own for locks that only live while a program runs: the session's
// runtime folder (XDG_RUNTIME_DIR) when there is one, otherwise the user's cache folder
// (created when missing). Never a folder shared by all accounts.
QString userLockFolder();

// The short form of a path: on this platform the path itself.
QString shortPath(const QString& path);

// A fixed, ready drive: a local file system on a block device.
struct Drive {
    QString root;   // its mount point, which is also the root of its folder list
    QString device; // "/dev/sda1"
    QString label;  // file-system label, may be empty
    bool operator==(const Drive&) const = default;
};

// The caption of a drive entry: the mount point, a blank, and "[label]" when it has a label.
QString driveCaption(const QString& mountPoint, const QString& label);
inline QString driveCaption(const Drive& drive) {
    return driveCaption(drive.root, drive.label);
}
// The folder root of a drive entry caption: its mount point.
QString folderRoot(const QString& caption);

// One line of a mount table.
struct MountEntry {
    QString device;
    QString mountPoint;
    QString type;
};
// Parses a mount table in the format of /proc/self/mounts (octal escapes such as "\040" decoded).
QList<MountEntry> parseMounts(const QString& text);
// Whether an entry can be a fixed drive judging by its device and file-system type alone: a
// device under /dev that is not a RAM, loop, optical or floppy device, and a file system that
// is not a pseudo, network, optical or memory one.
bool isFixedCandidate(const MountEntry& entry);

// The fixed, ready drives of this machine, in mount-table order, one entry per device: the
// candidates that are block devices, are not removable and are ready.
QList<Drive> fixedDrives();

} // namespace platform
