#pragma once
// The previous-instance flag of the console: an exclusive lock on a file, held while the object
// lives. The system drops the lock when the process ends, however it ends, so a copy that
// crashed leaves no stale flag; nothing is written to the file, so taking the flag costs no
// disk flush. The lock belongs to the open file, so a second flag on the same file is refused
// in the same process as well as in another one.
#include <QString>

namespace shell {

class InstanceFlag {
public:
    InstanceFlag() = default;
    ~InstanceFlag();
    InstanceFlag(const InstanceFlag&) = delete;
    InstanceFlag& operator=(const InstanceFlag&) = delete;

    // Takes the flag on the file at path (created when missing). False when another holder has
    // it or the file cannot be opened.
    bool acquire(const QString& path);
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

} // namespace shell
