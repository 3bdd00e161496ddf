/*
 * Builds the user editor's statements and runs them. save picks by mode between updating the
 * administrator credentials, inserting a user and updating one. It first checks for another user
 * with the same name in the same company. groups and details read through the administration
 * module's shared recordset via readRows, which closes it again on every path. Text values go
 * through q and ids through QString::number.
 */
#include "console/users/usereditor.h"
#include "console/shell/adminconnection.h"
#include <QSqlQuery>
#include <QVariant>

namespace usereditor {

using admin::q;

Mode modeOf(bool administrator, bool adauga) {
    // Administrator mode takes precedence whatever adauga holds.
    if (administrator)
        return Mode::Administrator;
    return adauga ? Mode::Add : Mode::Change;
}

bool passwordsMatch(const QString& password, const QString& confirmation) {
    return password == confirmation;
}

QString groupList() {
    return QStringLiteral("SELECT * FROM GrupeUseri");
}

QString adminUpdate(const QString& user, const QString& password) {
    return QStringLiteral("UPDATE [Admin] SET [Admin].[User] = '") + q(user) +
           QStringLiteral("', [Admin].[Pass] = '") + q(password) + QStringLiteral("'");
}

QString userInsert(const QString& user, const QString& password, const QString& group,
                   qint32 companyId, const QString& surname, const QString& firstName,
                   const QString& code) {
    return QStringLiteral("INSERT INTO [Useri] ([Username] , [Password], [Grupa], [IdSocietate], "
                          "Nume, Prenume, Cnp) VALUES ('") +
           q(user) + QStringLiteral("', '") + q(password) + QStringLiteral("', '") + q(group) +
           QStringLiteral("', ") + QString::number(companyId) + QStringLiteral(",'") + q(surname) +
           QStringLiteral("','") + q(firstName) + QStringLiteral("','") + q(code) +
           QStringLiteral("')");
}

QString duplicateCount(qint32 userId, const QString& user, qint32 companyId) {
    // The user's own row is excluded, so saving a user under its unchanged name is not counted as
    // a duplicate.
    return QStringLiteral("select count(*) from [Useri] WHERE [Useri].[Id] <> ") +
           QString::number(userId) + QStringLiteral(" AND [Useri].[UserName] = '") + q(user) +
           QStringLiteral("' AND [Useri].[IdSocietate]=") + QString::number(companyId);
}

QString duplicateCountForAdd(const QString& user, qint32 companyId) {
    return QStringLiteral("select count(*) from [Useri] WHERE [Useri].[UserName] = '") + q(user) +
           QStringLiteral("' AND [Useri].[IdSocietate]=") + QString::number(companyId);
}

static QString updateTail(const QString& group, const QString& surname, const QString& firstName,
                          const QString& code, qint32 userId) {
    return QStringLiteral("[Useri].[Grupa] = '") + q(group) + QStringLiteral("'") +
           QStringLiteral(" , Nume='") + q(surname) + QStringLiteral("', Prenume='") +
           q(firstName) + QStringLiteral("', Cnp='") + q(code) + QStringLiteral("'") +
           QStringLiteral(" WHERE [Useri].[Id] = ") + QString::number(userId);
}

QString userUpdate(const QString& user, const QString& password, const QString& group,
                   const QString& surname, const QString& firstName, const QString& code,
                   qint32 userId) {
    return QStringLiteral("UPDATE [Useri] SET [Useri].[UserName] = '") + q(user) +
           QStringLiteral("', [Useri].[Password] = '") + q(password) + QStringLiteral("', ") +
           updateTail(group, surname, firstName, code, userId);
}

QString userUpdateKeepingPassword(const QString& user, const QString& group, const QString& surname,
                                  const QString& firstName, const QString& code, qint32 userId) {
    return QStringLiteral("UPDATE [Useri] SET [Useri].[UserName] = '") + q(user) +
           QStringLiteral("', ") + updateTail(group, surname, firstName, code, userId);
}

QString userDetails(qint32 userId, const QString& user) {
    return QStringLiteral("select nume, prenume, cnp from useri where id=") +
           QString::number(userId) + QStringLiteral(" and username='") + q(user) +
           QStringLiteral("'");
}

QString userGroup(qint32 userId) {
    return QStringLiteral("select grupa from useri where id=") + QString::number(userId);
}

// Runs a reading statement through the shared recordset and returns its rows, the recordset
// closed again whatever happens.
static QList<QVariantList> readRows(const QString& statement, int columns) {
    admin::OpenQuery(statement);
    QList<QVariantList> rows;
    try {
        admin::openSharedRecordset();
        QSqlQuery& rs = admin::SharedRecordset();
        while (rs.next()) {
            QVariantList row;
            // Only the first columns values of each row are copied, in order.
            for (int c = 0; c < columns; ++c)
                row.append(rs.value(c));
            rows.append(row);
        }
    } catch (...) {
        // The recordset is closed before the exception is rethrown unchanged, so the next readRows
        // finds it free.
        admin::CloseQuery();
        throw;
    }
    admin::CloseQuery();
    return rows;
}

SaveResult save(Mode mode, const Fields& f, qint32 idSoc, qint32 idSocietate) {
    switch (mode) {
    case Mode::Administrator:
        admin::execute(adminUpdate(f.user, f.password));
        return SaveResult::Saved;
    case Mode::Add:
        // Add mode: idSoc is the company id; any count other than 0 refuses before inserting.
        if (admin::scalar(duplicateCountForAdd(f.user, idSoc)).toInt() != 0)
            return SaveResult::Duplicate;
        admin::execute(
            userInsert(f.user, f.password, f.group, idSoc, f.surname, f.firstName, f.code));
        return SaveResult::Saved;
    case Mode::Change:
        // Change mode: idSoc is the user id and idSocietate the company, matching
        // changeUserParameters.
        if (admin::scalar(duplicateCount(idSoc, f.user, idSocietate)).toInt() != 0)
            return SaveResult::Duplicate;
        // The password boxes open empty: leaving both empty means "keep the password".
        admin::execute(
            f.password.isEmpty()
                ? userUpdateKeepingPassword(f.user, f.group, f.surname, f.firstName, f.code, idSoc)
                : userUpdate(f.user, f.password, f.group, f.surname, f.firstName, f.code, idSoc));
        return SaveResult::Saved;
    }
    // Reached only for a value outside the three enumerators.
    return SaveResult::Saved;
}

QStringList groups() {
    QStringList names;
    for (const QVariantList& row : readRows(groupList(), 1))
        names.append(row.value(0).toString());
    return names;
}

std::optional<Details> details(qint32 userId, const QString& user) {
    const QList<QVariantList> rows = readRows(userDetails(userId, user), 3);
    // Nothing is returned unless a row matches both the id and the name.
    if (rows.isEmpty())
        return std::nullopt;
    // The group starts empty and is filled by a second query on the id alone; if that finds no
    // row, it stays empty.
    Details d{rows[0][0].toString(), rows[0][1].toString(), rows[0][2].toString(), {}};
    const QList<QVariantList> group = readRows(userGroup(userId), 1);
    if (!group.isEmpty())
        d.group = group[0][0].toString();
    return d;
}

} // namespace usereditor
