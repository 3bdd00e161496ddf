#pragma once
// File-system steps that make a result survive a power cut: the file's bytes reach the disk
// before its name points at them, and the folder's entry reaches the disk before the operation
// reports success. Every call goes through one set of system calls that tests can watch.
#include <QString>

namespace dbs::durable {

// The system calls, replaceable by a test.
class Calls {
public:
    virtual ~Calls() = default;
    virtual int syncFile(int fd);                               // fdatasync
    virtual int rename(const QString& from, const QString& to); // rename(2)
    virtual int syncFolder(const QString& folder);              // fsync of the folder
    virtual int remove(const QString& path);                    // unlink(2)
};

// Replaces the calls (nullptr: the real ones); returns the previous ones.
Calls* setCalls(Calls* calls);
Calls& calls();

// Syncs the open file fd, renames `temporary` to `target`, syncs target's folder. Returns false
// with errno set when a step fails.
bool publish(int fd, const QString& temporary, const QString& target);
// Syncs the open file fd, which has no name yet (O_TMPFILE), gives it the name `target` (which
// must not exist) and syncs target's folder.
bool publishUnnamed(int fd, const QString& target);
// Syncs the folder holding path (after creating, renaming or removing a file in it).
bool syncFolderOf(const QString& path);
// Removes a file and syncs its folder; a file already gone counts as removed.
bool removeFile(const QString& path);
// Creates (or empties) a file readable by its owner only and syncs it with its folder.
bool createEmpty(const QString& path);

} // namespace dbs::durable
