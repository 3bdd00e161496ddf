#pragma once
// What the installer shows and sends: the status texts with their progress values, the
// statements that create the service login and its memberships, and the relocation lists of
// the two restores. Pure functions, so they are tested without a server.
#include <QString>
#include <QStringList>

namespace inst {

// The progress bar runs from 0 to this maximum.
inline constexpr double BarMaximum = 100;

struct Status {
    QString text;
    double value = 0;
    bool operator==(const Status&) const = default;
};

inline const Status Connecting{QStringLiteral("Conectare la SQL Server..."), 0};
inline const Status CreatingAdmin{QStringLiteral("Creeaza Baza de Date de Administrare..."), 20};
inline const Status RestoringAdmin{QStringLiteral("Restaureaza Baza de Date de Administrare..."),
                                   40};
inline const Status CreatingDemo{QStringLiteral("Creeaza Baza de Date de Test..."), 60};
inline const Status Disconnecting{QStringLiteral("Deconectare de la SQL Server..."), 90};
inline const Status Finished{QStringLiteral("Operatiune Terminata"), BarMaximum};

// Shown in place of a restore when the database is already on the server: a second run keeps
// what the first one (and the users since) put there.
inline const Status KeptAdmin{
    QStringLiteral("Baza de Date de Administrare exista deja si a fost pastrata."), 40};
inline const Status KeptDemo{QStringLiteral("Baza de Date de Test exista deja si a fost pastrata."),
                             60};

// The service login, its server roles, its user in master and db_owner there, in this order.
QStringList serviceLoginStatements();

// The program folder joined with a file name by the platform's separator.
QString inFolder(const QString& folder, const QString& file);

// Relocation lists of the two restores for the program folder: each logical file first to its
// fixed install target, then into the program folder (the later entry is the one that counts).
QString adminRelocation(const QString& programFolder);
QString demoRelocation(const QString& programFolder);

} // namespace inst
