#pragma once
// How a company and fiscal year map to a database on the server: the database name, its two
// files in the configured data and log folders, their logical names, and the relocation list a
// restore uses to put the files there.
#include <QString>

namespace companies {

// Logical file names every company database carries (kept by a restore of the prototype or of
// another company's archive).
inline const QString LogicalData = QStringLiteral("Societate_Dat");
inline const QString LogicalLog = QStringLiteral("Societate_Log");

// "ALFA", "2004" -> "ALFA_2004".
QString databaseName(const QString& company, const QString& year);
// data folder + "/" + database + ".mdf" (the configured folders never end with the separator)
QString dataFilePath(const QString& dataFolder, const QString& database);
// log folder + "/" + database + ".ldf"
QString logFilePath(const QString& logFolder, const QString& database);
// "[Societate_Dat],[<data file>],[Societate_Log],[<log file>]"
QString relocationList(const QString& dataFolder, const QString& logFolder,
                       const QString& database);
} // namespace companies
