#pragma once
// The user list of the current company and the logic of the five user commands: statement
// texts, the delete question, the parameters each command hands to the user editor, and ids
// read from the grid as 32-bit integers (a wrapped 16-bit id would change or delete the wrong
// row).
#include <QList>
#include <QSqlQuery>
#include <QString>
#include <optional>

namespace users {

// Users of a company and year; quotes in the name are doubled, the year text (the grid's
// digits) goes in unchanged.
QString userListStatement(const QString& company, const QString& year);
// Societati.Id of a company and year.
QString companyIdStatement(const QString& company, const QString& year);
QString userDeleteStatement(qint32 userId);
QString deleteQuestion(const QString& userName);

// Header and alignment of the user grid, and its column widths in twips (Id, Utilizator,
// Grupa, IdSocietate, Soc: only the name and the group are shown).
inline const QString UserGridFormat = QStringLiteral("<Id |<Utilizator |<Grupa |<Pass  | Soc");
inline const QList<int> UserGridWidths = {0, 1700, 1700, 0, 0};

// An id as the grid shows it: decimal digits that fit in 32 bits, nothing otherwise.
std::optional<qint32> parseId(const QString& text);

// The parameters of the user editor one command sets; a field left empty is not set.
struct EditorParameters {
    std::optional<bool> administrator;
    std::optional<bool> adauga;
    std::optional<qint32> idSoc;
    std::optional<qint32> idSocietate;
    std::optional<QString> strUser;
    bool operator==(const EditorParameters&) const = default;
};
EditorParameters addUserParameters(qint32 companyId);
EditorParameters changeUserParameters(qint32 userId, qint32 companyId, const QString& userName);
EditorParameters administratorParameters();

// Data access through the administration connection; each throws srv::ServerError when its
// statement fails.
// The users of a company and year as a static, read-only result, which the user grid keeps.
QSqlQuery queryUsers(const QString& company, const QString& year);
// Nothing when no company row matches.
std::optional<qint32> companyId(const QString& company, const QString& year);
void deleteUser(qint32 userId);

} // namespace users
