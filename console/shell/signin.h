#pragma once
// The administrator sign-in decision: the first stored row of Admin against the typed pair.
#include <QString>
#include <QVariant>
#include <optional>

namespace signin {

enum class Outcome { Match, Mismatch, NoAdministrator };

struct StoredPair {
    QVariant user; // a null value never matches
    QVariant pass;
};

// first is the first row of Admin, or nothing when the table is empty. The comparison is
// exact: letter case, blanks at either end and every character count.
Outcome decide(const std::optional<StoredPair>& first, const QString& typedUser,
               const QString& typedPass);

inline const QString Statement = QStringLiteral("SELECT * FROM Admin");
inline const QString WrongText = QStringLiteral("Parola sau utilizator gresit! ");
inline const QString Title = QStringLiteral("Parola Gresita");

} // namespace signin
