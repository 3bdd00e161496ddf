#pragma once
// Deleting a company for one fiscal year: its database dropped from the server and its row
// taken out of the company list, both or neither.
#include "console/shell/appcontext.h"
#include <QString>

namespace companies {

inline const QString DeletionTitle = QStringLiteral("Stergere Societate");
inline const QString NothingToDelete = QStringLiteral("Nu este nimic de sters!  ");
QString deletionWarning(const QString& name);
QString deleteStatement(const QString& name, const QString& year);

// Looks the database up before anything changes (a missing one is error 911 and leaves the
// company registered), then removes the company's row in a transaction that commits only
// once the database was dropped, so a failed drop leaves row and database as they were.
// Throws srv::ServerError.
void deleteCompany(const AppContext& ctx, const QString& name, const QString& year);

} // namespace companies
