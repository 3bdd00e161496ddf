/*
 * Carries a company into a new fiscal year on the server. reopenCompany backs the source database
 * up into the archive and creates an empty target database. It restores the archive over the
 * target with the files relocated, runs CloseY inside the target and registers the new row. The
 * archive is removed once the restore is done, or on any failure after the backup. A failure after
 * the create drops the target again.
 */
#include "console/companies/companyreopen.h"
#include "common/names.h"
#include "common/servermanager.h"
#include "console/companies/companynaming.h"
#include "console/companies/companyserver.h"
#include "console/shell/adminconnection.h"
#include <QSqlQuery>

namespace companies {

QDateTime closeYDate(int year) {
    return QDateTime(QDate(year, 1, 1), QTime(0, 0));
}

QString reopenRegisterStatement(const QString& name, int year, const QString& method) {
    return QStringLiteral("INSERT INTO Societati (Societate, Exercitiu, ModalitateCalcul) "
                          "Values ('") +
           admin::q(name) + QStringLiteral("', '") + QString::number(year) +
           QStringLiteral("', '") + admin::q(method) + QStringLiteral("')");
}

QString targetDataLogicalName(const QString& target) {
    return target + QStringLiteral("_dat");
}

QString targetLogLogicalName(const QString& target) {
    return target + QStringLiteral("_log");
}

namespace {
void runCloseY(const QString& target, int year) {
    useDatabase(target);
    QSqlQuery query(admin::AdminConnection());
    if (!query.prepare(CloseYStatement))
        throwQueryError(query);
    query.addBindValue(year);
    // CloseY receives the year and 1 January of it at midnight, e.g. 2005 and 2005-01-01 00:00.
    query.addBindValue(closeYDate(year));
    if (!query.exec())
        throwQueryError(query);
    // finish ends the statement's result before the caller switches the connection back to the
    // administration database.
    query.finish();
}
} // namespace

void reopenCompany(const AppContext& ctx, const QString& source, const NewCompany& target) {
    const QString name = target.database();
    const QString archive = archivePath(ctx);
    srv::ServerManager manager;
    connectManagement(ctx, manager);
    {
        progress::Step step(ctx.progress, ReopenBackupStep);
        // Written with INIT: never an older archive.
        manager.backupDatabase(source, archive, step.percentDone());
    }
    try {
        manager.createDatabase(name,
                               {targetDataLogicalName(name), dataFilePath(target.dataFolder, name)},
                               {targetLogLogicalName(name), logFilePath(target.logFolder, name)});
    } catch (...) {
        // The target was not created, so only the archive is removed and nothing is dropped.
        removeQuietly(archive);
        throw;
    }
    try {
        {
            progress::Step step(ctx.progress, ReopenRestoreStep);
            manager.restoreDatabase(name, archive,
                                    relocationList(target.dataFolder, target.logFolder, name), true,
                                    step.percentDone());
        }
        removeQuietly(archive);
        runCloseY(name, target.year);
        // The registration row belongs to the administration database, so the connection leaves
        // the target before the insert.
        useDatabase(names::AdminDatabase);
        admin::execute(reopenRegisterStatement(target.name, target.year, target.method));
    } catch (...) {
        // When CloseY or the registration fails, the archive was already removed above, so this
        // removal runs a second time.
        removeQuietly(archive);
        backToAdminDatabase();
        try {
            // Not registered, so nothing refers to it: a new attempt under the same name
            // must find the name free.
            manager.dropDatabase(name);
        } catch (const std::exception&) {
            // The first failure is the one reported.
        }
        throw;
    }
    manager.disconnect();
}

} // namespace companies
