#pragma once
// The backup file format: a header listing the backup sets a file holds, then each set's
// database image. Reading and writing only; the BACKUP and RESTORE statements decide what to
// back up and where to restore.
#include "server/error.h"
#include <QDateTime>
#include <QList>
#include <QString>

namespace dbs::backupfile {

struct FileEntry {
    QString logicalName;  // "Societate_Dat"
    QString physicalPath; // where the file was when the backup was made
    bool isLog = false;
    qint64 size = 0;
};

struct SetInfo {
    int position = 0;     // 1-based number of the set in the file (FILE = n)
    QString databaseName; // database the set was made of
    QString familyId;     // identity of the database (kept across backups and restores)
    QDateTime startDate;
    QList<FileEntry> files; // the data file first, then the log file
    qint64 imageSize = 0;
};

// Writes a backup set made of the database image at imagePath (a consistent SQLite file; the
// caller holds a read lock on it while this runs). init = true replaces whatever the file held
// (WITH INIT); false appends a set (NOINIT). Fills info.position. Errors: 3201 when the file
// cannot be written, 3241 when appending to a file that is not a backup file.
// A file that is replaced is written as `temporary` (beside it; a name of its own when empty)
// and renamed over it once complete and on disk; a new file is written without a name (when the
// file system can) and linked into place once complete and on disk. The device must be a regular file (or not
// exist yet): anything else fails at once with 3201.
void write(const QString& devicePath, bool init, SetInfo& info, const QString& imagePath,
           const QString& temporary = {});

// Every set the file holds. Errors: 3201 (cannot open), 3241 (not a backup file, truncated).
QList<SetInfo> read(const QString& devicePath);

// Copies the image of set `position` to targetPath and checks it against the recorded
// checksum before returning. Errors: 3201, 3241, 3013-style corruption reported as 3241.
void extract(const QString& devicePath, int position, const QString& targetPath);

} // namespace dbs::backupfile
