#pragma once
// The company list: one row per company and fiscal year of Societati, in the server's order.
// The current company is the selected row: its name (column 0) and year (column 1).
#include <QList>
#include <QSqlQuery>
#include <QString>
#include <optional>

namespace companies {

struct Company {
    QString name;
    QString year; // the fiscal year as the grid shows it: its decimal digits
    bool operator==(const Company&) const = default;
};

// The statement that lists the companies.
QString companyListStatement();

// Header and alignment of the company grid, and its column widths in twips.
inline const QString CompanyGridFormat = QStringLiteral("<Numele Societatii|>Exercitiu;");
inline constexpr int CompanyNameWidth = 3500;
inline constexpr int CompanyYearWidth = 1000;

// The current company of a list for a zero-based data row; nothing when the list is empty or
// the row is outside it.
std::optional<Company> currentCompany(const QList<Company>& rows, int row);

// The companies as a static, read-only result of the administration connection, which the
// company grid keeps and reads as it shows the rows. Throws srv::ServerError when the statement
// fails.
QSqlQuery queryCompanies();

} // namespace companies
