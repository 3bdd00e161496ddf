#pragma once
// The user editor's logic: which of its three modes applies, the password check, the statement
// texts, and the save itself on the administration connection.
#include <QString>
#include <QStringList>
#include <optional>

namespace usereditor {

enum class Mode { Administrator, Add, Change };

// Administrator wins over Adauga; without either the editor changes an existing user.
Mode modeOf(bool administrator, bool adauga);

// Exact comparison: letter case and blanks count.
bool passwordsMatch(const QString& password, const QString& confirmation);

// Statement texts. Every value between quotes has its single quotes doubled.
QString groupList();
QString adminUpdate(const QString& user, const QString& password);
QString userInsert(const QString& user, const QString& password, const QString& group,
                   qint32 companyId, const QString& surname, const QString& firstName,
                   const QString& code);
// Other users of the company and year with that name (the user's own row excluded).
QString duplicateCount(qint32 userId, const QString& user, qint32 companyId);
// Users of the company and year with that name, for a user about to be added.
QString duplicateCountForAdd(const QString& user, qint32 companyId);
QString userUpdate(const QString& user, const QString& password, const QString& group,
                   const QString& surname, const QString& firstName, const QString& code,
                   qint32 userId);
// The same update leaving the stored password as it is.
QString userUpdateKeepingPassword(const QString& user, const QString& group, const QString& surname,
                                  const QString& firstName, const QString& code, qint32 userId);
QString userDetails(qint32 userId, const QString& user);
QString userGroup(qint32 userId);

// What the editor's boxes hold when "Accepta" is pressed.
struct Fields {
    QString user;
    QString password; // txtPASS(0); the confirmation has been checked by then
    QString group;
    QString surname;
    QString firstName;
    QString code;
};

enum class SaveResult {
    Saved,
    Duplicate, // another user of the company and year has the name: nothing written
};

// Writes the editor's fields for the mode. idSoc is the company (add) or the user (change);
// idSocietate the user's company (change). In change mode two empty password boxes keep the
// stored password. Throws srv::ServerError when a statement fails.
SaveResult save(Mode mode, const Fields& fields, qint32 idSoc, qint32 idSocietate);

// The group names in the order the server returns them. Throws srv::ServerError.
QStringList groups();

struct Details {
    QString surname;
    QString firstName;
    QString code;
    QString group;
};
// The stored details of a user, or nothing when no row has that id and name. Throws
// srv::ServerError.
std::optional<Details> details(qint32 userId, const QString& user);

} // namespace usereditor
