/*
 * Lists the registered companies over the administration connection and picks the current one by
 * its grid row.
 */
#include "console/companies/companylist.h"

#include "console/shell/adminconnection.h"

namespace companies {

QString companyListStatement() {
    return QStringLiteral("SELECT Societate, Exercitiu FROM Societati");
}

std::optional<Company> currentCompany(const QList<Company>& rows, int row) {
    // A row of -1, or one past the end, gives nothing.
    if (row < 0 || row >= rows.size())
        return std::nullopt;
    return rows.at(row);
}

QSqlQuery queryCompanies() {
    return admin::openListQuery(companyListStatement());
}

} // namespace companies
