#include "console/companies/companybackup.h"
#include "common/servermanager.h"
#include "console/companies/companyserver.h"
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace companies {

namespace {

files::FileRequest request(bool save, const QString& title, const QString& startFolder,
                           const QString& fileName) {
    files::FileRequest r;
    r.save = save;
    r.title = title;
    r.filter = QStringLiteral("*.bak");
    r.defaultSuffix = QStringLiteral("bak");
    r.startFolder = startFolder;
    r.fileName = fileName;
    r.overwritePrompt = save;
    return r;
}
} // namespace

files::FileRequest saveRequest(const QString& startFolder, const QString& fileName) {
    return request(true, BackupTitle, startFolder, fileName);
}

files::FileRequest openRequest(const QString& startFolder, const QString& fileName) {
    return request(false, RestoreTitle, startFolder, fileName);
}

namespace {

// Flushes a file, or a folder after a rename inside it, to the disk.
void syncPath(const QString& path, int flags) {
    const int fd = ::open(QFile::encodeName(path).constData(), flags);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

srv::ServerError unwritable(const QString& file, const QString& reason) {
    return srv::ServerError(75, QStringLiteral("Fisierul nu poate fi scris: ") + file +
                                    QStringLiteral(" (") + reason + QLatin1Char(')'));
}

} // namespace

QString backupScratchPath(const QString& file) {
    const QFileInfo target(file);
    return target.absoluteDir().filePath(
        QLatin1Char('.') + target.fileName() + QStringLiteral(".") +
        QUuid::createUuid().toString(QUuid::Id128).left(8) + QStringLiteral(".partial"));
}

void backupCompany(const AppContext& ctx, const QString& database, const QString& file) {
    srv::ServerManager manager;
    connectManagement(ctx, manager);
    // The backup is written beside the chosen file and takes its place only once complete:
    // a failed backup leaves a file the administrator chose to overwrite as it was. Creating
    // the scratch file first reports an unwritable place before the server works.
    const QString scratch = backupScratchPath(file);
    {
        QFile placeholder(scratch);
        if (!placeholder.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            throw unwritable(file, placeholder.errorString());
        placeholder.close();
        placeholder.remove();
    }
    try {
        manager.backupDatabase(database, scratch);
    } catch (...) {
        QFile::remove(scratch);
        throw;
    }
    syncPath(scratch, O_RDONLY);
    if (std::rename(QFile::encodeName(scratch).constData(), QFile::encodeName(file).constData()) !=
        0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(scratch);
        throw unwritable(file, reason);
    }
    syncPath(QFileInfo(file).absolutePath(), O_RDONLY | O_DIRECTORY);
    manager.disconnect();
}

void restoreCompany(const AppContext& ctx, const QString& database, const QString& file) {
    srv::ServerManager manager;
    connectManagement(ctx, manager);
    manager.restoreDatabase(database, file, QString(), false);
    manager.disconnect();
}

} // namespace companies
