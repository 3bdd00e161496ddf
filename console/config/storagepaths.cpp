/*
 * Builds the SQL text for the two folders of Conf, checks a chosen pair, and reads or writes that
 * row on the administration connection. Folder values are spliced into the statements after
 * passing through admin::q.
 */
#include "console/config/storagepaths.h"

#include "common/platformpaths.h"
#include "console/shell/adminconnection.h"
#include <QSqlQuery>
#include <QVariant>

namespace config {

QString confStatement() {
    return QStringLiteral("SELECT * FROM Conf");
}

QString defaultRowStatement() {
    // Seeds an empty Conf with the platform's default data and log folders.
    return QStringLiteral("INSERT INTO Conf (Fisier1 , Fisier2) VALUES ('") +
           admin::q(platform::DefaultDataFolder) + QStringLiteral("' , '") +
           admin::q(platform::DefaultLogFolder) + QStringLiteral("')");
}

QString updateStatement(const QString& dataPath, const QString& logPath) {
    // No WHERE clause, so every row of Conf receives the pair.
    return QStringLiteral("UPDATE [Conf] SET [Conf].[Fisier1]= '") + admin::q(dataPath) +
           QStringLiteral("', [Conf].[Fisier2] = '") + admin::q(logPath) + QStringLiteral("'");
}

std::optional<Refusal> validatePaths(const QString& dataPath, const QString& logPath) {
    // The first failing check wins: with both paths empty the refusal is the data one, with focus
    // on DataGroup.
    if (dataPath.isEmpty())
        return Refusal{QStringLiteral("Cale fisier baza de date incorect!"), DataGroup};
    if (logPath.isEmpty())
        return Refusal{QStringLiteral("Cale fisier log incorect!"), LogGroup};
    if (platform::isDriveRoot(dataPath))
        return Refusal{
            QStringLiteral("Directorul radacina nu este o setare corecta pentru baza de date!"),
            DataGroup};
    if (platform::isDriveRoot(logPath))
        return Refusal{
            QStringLiteral("Directorul radacina nu este o setare corecta pentru fisierul de log!"),
            LogGroup};
    return std::nullopt;
}

std::optional<StoredPaths> readOrCreateConf() {
    admin::OpenQuery(confStatement());
    admin::openSharedRecordset();
    QSqlQuery& rs = admin::SharedRecordset();
    // An empty table is seeded and answers nothing, so the caller sees no folders until a later
    // read finds the new row.
    if (!rs.first()) {
        admin::CloseQuery();
        admin::execute(defaultRowStatement());
        return std::nullopt;
    }
    // Columns 0 and 1 are taken from SELECT *, so the column order of Conf decides which value is
    // data and which is log.
    StoredPaths paths{rs.value(0).toString(), rs.value(1).toString()};
    admin::CloseQuery();
    return paths;
}

void storePaths(const QString& dataPath, const QString& logPath) {
    admin::execute(updateStatement(dataPath, logPath));
}

} // namespace config
