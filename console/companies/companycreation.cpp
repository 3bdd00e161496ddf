#include "console/companies/companycreation.h"
#include "common/names.h"
#include "common/platformpaths.h"
#include "common/servermanager.h"
#include "console/companies/companydeletion.h"
#include "console/companies/companynaming.h"
#include "console/companies/companyserver.h"
#include "console/shell/adminconnection.h"
#include <QFile>

namespace companies {

QString NewCompany::database() const {
    return databaseName(name, QString::number(year));
}

QString registerStatement(const QString& name, int year, const QString& method) {
    return QStringLiteral("INSERT INTO Societati (Societate, Exercitiu, ModalitateCalcul) "
                          "Values ('") +
           admin::q(name) + QStringLiteral("', ") + QString::number(year) + QStringLiteral(", '") +
           admin::q(method) + QStringLiteral("')");
}

QString yearStatement(const QString& database, int year) {
    return QStringLiteral("INSERT INTO ") + srv::quoteName(database) +
           QStringLiteral(".dbo.An (An) VALUES ( ") + QString::number(year) + QLatin1Char(')');
}

Creation createFromPrototype(const AppContext& ctx, const NewCompany& company) {
    const QString database = company.database();
    srv::ServerManager manager;
    connectManagement(ctx, manager);
    if (manager.hasDatabase(database))
        return Creation::Exists;

    // The server runs as this account and reads the program folder itself, so it restores the
    // shipped prototype where it lies: the copy a server of another account needed is no longer
    // made (it cost as much as the restore).
    const QString prototype = platform::join(programFolder(ctx), names::PrototypeBackup);
    bool registered = false;
    try {
        if (!QFile::exists(prototype))
            throw srv::ServerError(53, QStringLiteral("Fisierul nu a fost gasit: ") + prototype);
        manager.restoreDatabase(database, prototype,
                                relocationList(company.dataFolder, company.logFolder, database),
                                true);
        admin::execute(registerStatement(company.name, company.year, company.method));
        registered = true;
        admin::execute(yearStatement(database, company.year));
    } catch (...) {
        backToAdminDatabase();
        if (registered) {
            // A company is never left listed without its database: the row goes again with
            // the database dropped below.
            try {
                admin::execute(deleteStatement(company.name, QString::number(company.year)));
            } catch (const std::exception&) {
                // The failure that brought us here is the one reported.
            }
        }
        try {
            // The name was free before the restore, so whatever holds it now is ours.
            if (manager.hasDatabase(database))
                manager.dropDatabase(database);
        } catch (const std::exception&) {
            // The first failure is the one reported.
        }
        throw;
    }
    manager.disconnect();
    return Creation::Created;
}

} // namespace companies
