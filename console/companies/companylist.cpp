#include "console/companies/companylist.h"

#include "console/shell/adminconnection.h"

namespace companies {

QString companyListStatement() {
    return QStringLiteral("SELECT Societate, Exercitiu FROM Societati");
}

std::optional<Company> currentCompany(const QList<Company>& rows, int row) {
    if (row < 0 || row >= rows.size())
        return std::nullopt;
    return rows.at(row);
}

QList<Company> loadCompanies() {
    admin::OpenQuery(companyListStatement());
    admin::openSharedRecordset();
    QList<Company> rows;
    QSqlQuery& rs = admin::SharedRecordset();
    if (rs.first()) {
        do
            rows.append({rs.value(0).toString(), rs.value(1).toString()});
        while (rs.next());
    }
    admin::CloseQuery();
    return rows;
}

} // namespace companies
