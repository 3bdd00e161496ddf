#pragma once
// The maintenance commands: three stored procedures run inside a company's database over the
// administration connection, the third returning the space each table takes.
#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>

namespace companies {

// The procedure of a maintenance button, by its exact name: 0 rebuilds the indexes, 1 updates
// the statistics, any other index reports the table space.
QString maintenanceProcedure(int index);
QString maintenanceStatement(int index);

inline const QString MaintenanceTitle = QStringLiteral("Mentenanta Societate");
inline const QString MaintenanceDone = QStringLiteral("Operatiune executata cu succes!");
inline const QString MaintenanceDoneTitle = QStringLiteral("Ok");
inline const QString MaintenanceFailed = QStringLiteral("A aparut o eroare!");
inline const QString MaintenanceFailedTitle = QStringLiteral("Eroare");

// A result set as the statistics window shows it.
struct StatResult {
    QStringList columns;
    QList<QStringList> rows;
};

// Switches the administration connection to the database, runs the procedure of index and,
// for the space report, returns its rows. The connection is back on the administration
// database afterwards, whether the procedure succeeded or not. Throws srv::ServerError.
std::optional<StatResult> runMaintenance(const QString& database, int index);

// Statistics grid: its format string (six headers, the first column left-aligned, the others
// right-aligned) and its column widths in twips for a grid W twips wide; the two variable
// columns share W - 4950 as 74 to 25, rounded half to even.
inline const QString StatCaption = QStringLiteral("Statistica Baza De Date");
inline const QString StatFormat =
    QStringLiteral("<Nume Tabel|>Inregistrari|>Reservat|>Data|>Marime Index|>Neutilizat");
std::array<int, 6> statColumnWidths(int gridWidthTwips);

} // namespace companies
