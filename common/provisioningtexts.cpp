/*
 * Builds the provisioning statements, backup paths, relocation lists and status texts from the
 * shared names and path rules. The statements must run in list order: the login is created first
 * and every later statement names it.
 */
#include "common/provisioningtexts.h"
#include "common/names.h"
#include "common/platformpaths.h"
#include "common/servermanager.h"

namespace provisioning {

QStringList loginStatements() {
    const QString login = names::ServiceLogin;
    QStringList statements;
    // The login is created with "master" as its default database; the name and password are placed
    // inside quotes as they stand.
    statements << QStringLiteral("exec sp_addlogin '%1', '%2', 'master'")
                      .arg(login, names::ServicePassword);
    // Eight server roles, one statement each; with the login, database access and owner statements
    // this makes eleven.
    for (const char* role : {"sysadmin", "securityadmin", "serveradmin", "setupadmin",
                             "processadmin", "diskadmin", "dbcreator", "bulkadmin"})
        statements
            << QStringLiteral("exec sp_addsrvrolemember '%1', %2").arg(login, QLatin1String(role));
    // Database access and the db_owner membership apply to whichever database the connection has
    // open when these run.
    statements << QStringLiteral("exec sp_grantdbaccess '%1' ").arg(login);
    statements << QStringLiteral("exec sp_addrolemember 'db_owner', '%1'").arg(login);
    return statements;
}

QString adminBackupPath(const QString& p) {
    return platform::join(p, names::AdminBackup);
}

QString demoBackupPath(const QString& p) {
    return platform::join(p, names::DemoBackup);
}

QString adminRelocationList(const QString& dataFolder) {
    const QString fixed = QStringLiteral("C:\\Program Files\\Lumeda\\");
    // Each logical file is paired twice, fixed target then data folder, so the data-folder move
    // comes later in the list.
    return srv::relocationList(
        {{QStringLiteral("AdmVirel_dat"), fixed + QStringLiteral("AdmVirel.mdf")},
         {QStringLiteral("AdmVirel_dat"),
          platform::join(dataFolder, QStringLiteral("AdmVirel.mdf"))},
         {QStringLiteral("AdmVirel_log"), fixed + QStringLiteral("AdmVirel.ldf")},
         {QStringLiteral("AdmVirel_log"),
          platform::join(dataFolder, QStringLiteral("AdmVirel.ldf"))}});
}

QString demoRelocationList(const QString& dataFolder) {
    // Only the fixed prefix differs from the admin list; the logical names here are
    // "societate_dat" and "societate_log", while the physical files are named for the
    // demonstration database.
    const QString fixed = QStringLiteral("C:\\Program Files\\Microsoft SQL Server\\MSSQL\\Data\\");
    return srv::relocationList(
        {{QStringLiteral("societate_dat"), fixed + QStringLiteral("Test_2003.mdf")},
         {QStringLiteral("societate_dat"),
          platform::join(dataFolder, QStringLiteral("Test_2003.mdf"))},
         {QStringLiteral("societate_log"), fixed + QStringLiteral("Test_2003.ldf")},
         {QStringLiteral("societate_log"),
          platform::join(dataFolder, QStringLiteral("Test_2003.ldf"))}});
}

QString configuringServerText() {
    return QStringLiteral("Configurare server baze de date.\r\nVa rugam asteptati...");
}

QString demoDatabaseText(const QString& user, const QString& password) {
    // Lines are broken with "\r\n", as in every status text here; user and password follow their
    // captions directly.
    return QStringLiteral("Configurare baza de date demonstrativa.\r\nVa rugam asteptati...\r\n"
                          "Utilizator: ") +
           user + QStringLiteral("\r\nParola: ") + password;
}

QString demoDatabaseText() {
    return demoDatabaseText(names::DemoUser, names::DemoPassword);
}

QString restartText() {
    return QStringLiteral("Operatiune Completa.\r\nDaca sistemul Dvs. de operare este Windows "
                          "98/Windows Me,\r\n se recomanda restartarea calculatorului!");
}

QString loginErrorText(int number, const QString& description) {
    // Example: number 17 and text "x" give "Error: 17 x".
    return QStringLiteral("Error: ") + QString::number(number) + QLatin1Char(' ') + description;
}

} // namespace provisioning
