/*
 * Produces the provisioning texts. The service-login statements create the login, add it to each
 * listed server role, and give it database access and db_owner. The relocation lists move a
 * backup's logical data and log files into a given folder.
 */
#include "installer/installtexts.h"

#include <QDir>

namespace inst {

// The login is created first because every later statement names it.
QStringList serviceLoginStatements() {
    return {
        QStringLiteral("exec sp_addlogin 'Virel', 't36ZN+dL48rsxwq2bV:', 'master'"),
        QStringLiteral("exec sp_addsrvrolemember 'Virel', sysadmin"),
        QStringLiteral("exec sp_addsrvrolemember 'Virel', securityadmin"),
        QStringLiteral("exec sp_addsrvrolemember 'Virel', serveradmin"),
        QStringLiteral("exec sp_addsrvrolemember 'Virel', setupadmin"),
        QStringLiteral("exec sp_addsrvrolemember 'Virel', processadmin"),
        QStringLiteral("exec sp_addsrvrolemember 'Virel', diskadmin"),
        QStringLiteral("exec sp_addsrvrolemember 'Virel', dbcreator"),
        QStringLiteral("exec sp_addsrvrolemember 'Virel', bulkadmin"),
        QStringLiteral("exec sp_grantdbaccess 'Virel' "),
        QStringLiteral("exec sp_addrolemember 'db_owner', 'Virel'"),
    };
}

QString inFolder(const QString& folder, const QString& file) {
    // Doubled or trailing separators and dot segments are removed: folder "/srv/data/" with
    // "A.mdf" gives "/srv/data/A.mdf".
    return QDir::cleanPath(folder + QLatin1Char('/') + file);
}

namespace {

// A path inside a bracketed entry: "]" is doubled so that no folder name ends the entry early.
QString bracketed(const QString& path) {
    // For example, "a]b" becomes "[a]]b]".
    return QLatin1Char('[') + QString(path).replace(QLatin1Char(']'), QLatin1String("]]")) +
           QLatin1Char(']');
}

QString relocation(const QString& dataName, const QString& dataFixed, const QString& logName,
                   const QString& logFixed, const QString& folder, const QString& baseName) {
    // Each logical file appears twice, first with its fixed path and then with its new file in
    // folder, data before log. Joined by commas this gives eight entries, such as
    // "[X_dat],[fixed],[X_dat],[/srv/data/B.mdf],..." for baseName B.
    const QStringList entries{
        bracketed(dataName), bracketed(dataFixed),
        bracketed(dataName), bracketed(inFolder(folder, baseName + QLatin1String(".mdf"))),
        bracketed(logName),  bracketed(logFixed),
        bracketed(logName),  bracketed(inFolder(folder, baseName + QLatin1String(".ldf"))),
    };
    return entries.join(QLatin1Char(','));
}

} // namespace

QString adminRelocation(const QString& programFolder) {
    return relocation(
        QStringLiteral("AdmVirel_dat"), QStringLiteral("C:\\Program Files\\Lumeda\\AdmVirel.mdf"),
        QStringLiteral("AdmVirel_log"), QStringLiteral("C:\\Program Files\\Lumeda\\AdmVirel.ldf"),
        programFolder, QStringLiteral("AdmVirel"));
}

QString demoRelocation(const QString& programFolder) {
    return relocation(
        QStringLiteral("societate_dat"),
        QStringLiteral("C:\\Program Files\\Microsoft SQL Server\\MSSQL\\Data\\Test_2003.mdf"),
        QStringLiteral("societate_log"),
        QStringLiteral("C:\\Program Files\\Microsoft SQL Server\\MSSQL\\Data\\Test_2003.ldf"),
        programFolder, QStringLiteral("Test_2003"));
}

} // namespace inst
