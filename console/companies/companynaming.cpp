/*
 * Derives a company's database name and file paths by plain concatenation. It joins them into the
 * relocation list a restore takes, pairing each fixed logical name with its file.
 */
#include "console/companies/companynaming.h"
#include "common/platformpaths.h"
#include "common/servermanager.h"

namespace companies {

QString databaseName(const QString& company, const QString& year) {
    return company + QLatin1Char('_') + year;
}

QString dataFilePath(const QString& dataFolder, const QString& database) {
    // For example, "ALFA_2004" in the folder /data becomes /data/ALFA_2004.mdf. Its .ldf twin is
    // the name makesPlainFileName measures.
    return platform::join(dataFolder, database + QStringLiteral(".mdf"));
}

QString logFilePath(const QString& logFolder, const QString& database) {
    return platform::join(logFolder, database + QStringLiteral(".ldf"));
}

QString relocationList(const QString& dataFolder, const QString& logFolder,
                       const QString& database) {
    // The list's own writer doubles a "]" inside a path, so any folder name survives.
    return srv::relocationList({{LogicalData, dataFilePath(dataFolder, database)},
                                {LogicalLog, logFilePath(logFolder, database)}});
}

} // namespace companies
