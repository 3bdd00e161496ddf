#pragma once
// Re-opening a company for a new fiscal year: the current company's database is archived,
// restored under the new name with its files in the configured folders, carried into the new
// year by its own "CloseY" procedure, and registered.
#include "console/companies/companycreation.h"
#include <QDateTime>
#include <QString>

namespace companies {

// The year-closing procedure, called with the new year and 1 January of it, 00:00.
inline const QString CloseYStatement = QStringLiteral("EXEC CloseY @an = ?, @DataDoc = ?");
QDateTime closeYDate(int year);

// The registration of the new year (the year between quotes, converted by the server).
QString reopenRegisterStatement(const QString& name, int year, const QString& method);

// Logical names of the empty target's files (replaced by the restore).
QString targetDataLogicalName(const QString& target);
QString targetLogLogicalName(const QString& target);

// source: the database of the current company. target: the new company and year with the
// folders. Backs the source up to the archive (replacing an old archive), creates the empty
// target (refused when it exists: nothing is touched then), restores the archive over it,
// removes the archive, runs "CloseY" in the target over the administration connection and
// registers the new year. A failure after the target was created drops it again; the
// connection is back on the administration database in every case. Throws srv::ServerError.
void reopenCompany(const AppContext& ctx, const QString& source, const NewCompany& target);

} // namespace companies
