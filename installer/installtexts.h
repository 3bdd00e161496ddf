#pragma once
// The installer's status texts with their progress values. The statements and relocation lists
// it sends are the ones the console's provisioning sends (common/provisioningtexts.h).
#include <QString>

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

// A restore's status while it runs: its text followed by how far it has come ("... 40%").
inline Status withPercent(const Status& status, int percent) {
    return {status.text + QLatin1Char(' ') + QString::number(percent) + QLatin1Char('%'),
            status.value};
}

} // namespace inst
