#include "console/companies/companybackup.h"
#include "common/servermanager.h"
#include "console/companies/companyserver.h"
#include <QFile>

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

void backupCompany(const AppContext& ctx, const QString& database, const QString& file) {
    srv::ServerManager manager;
    connectManagement(ctx, manager);
    QFile placeholder(file);
    if (!placeholder.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw srv::ServerError(75, QStringLiteral("Fisierul nu poate fi scris: ") + file +
                                       QStringLiteral(" (") + placeholder.errorString() +
                                       QLatin1Char(')'));
    placeholder.close();
    placeholder.remove();
    manager.backupDatabase(database, file);
    manager.disconnect();
}

void restoreCompany(const AppContext& ctx, const QString& database, const QString& file) {
    srv::ServerManager manager;
    connectManagement(ctx, manager);
    manager.restoreDatabase(database, file, QString(), false);
    manager.disconnect();
}

} // namespace companies
