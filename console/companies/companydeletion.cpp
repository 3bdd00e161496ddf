/*
 * Builds the texts and the statement of a company deletion and carries it out. deleteCompany
 * derives the database name from the company and year and checks that the server has that
 * database. It then deletes the registration row and drops the database inside one transaction on
 * the administration connection.
 */
#include "console/companies/companydeletion.h"
#include "common/servermanager.h"
#include "console/companies/companynaming.h"
#include "console/companies/companyserver.h"
#include "console/shell/adminconnection.h"

namespace companies {

QString deletionWarning(const QString& name) {
    return QStringLiteral("Aceasta operatie duce la pierderea definitiva a datelor!  \r\n"
                          "din societatea  ") +
           name + QStringLiteral("\r\n Continuati? ");
}

QString deleteStatement(const QString& name, const QString& year) {
    // admin::q doubles the quotes of the name; the year text is written as it comes, outside
    // quotes.
    return QStringLiteral("DELETE FROM Societati WHERE Societate = '") + admin::q(name) +
           QStringLiteral("' AND Exercitiu = ") + year;
}

void deleteCompany(const AppContext& ctx, const QString& name, const QString& year) {
    srv::ServerManager manager;
    connectManagement(ctx, manager);
    const QString database = databaseName(name, year);
    // The drop below uses the name held in the server's record, not the name built from the
    // company and year.
    const std::optional<srv::DatabaseInfo> found = manager.database(database);
    if (!found)
        throw srv::ServerError(
            911, QStringLiteral("Could not locate entry in sysdatabases for database '%1'. No "
                                "entry found with that name. Make sure that the name is "
                                "entered correctly.")
                     .arg(database));

    admin::execute(QStringLiteral("BEGIN TRAN"));
    try {
        admin::execute(deleteStatement(name, year));
        manager.dropDatabase(found->name);
        // COMMIT runs only after the drop has returned, so a failing drop leaves the row deletion
        // still open for the rollback.
        admin::execute(QStringLiteral("COMMIT"));
    } catch (...) {
        try {
            // The rollback is tried on any failure, including a failing COMMIT. Its own failure is
            // swallowed so that the original exception is the one rethrown.
            admin::execute(QStringLiteral("ROLLBACK"));
        } catch (const std::exception&) {
            // The failure that brought us here is the one reported.
        }
        throw;
    }
    manager.disconnect();
}

} // namespace companies
