/*
 * Builds the statement texts and editor parameters for the user commands and runs them through the
 * administration connection helpers. Text values go into quoted literals through admin::q, while
 * ids are formatted with QString::number. Ids read from the grid or from a scalar pass through
 * parseId.
 */
#include "console/users/usercommands.h"

#include "common/servermanager.h"
#include "console/shell/adminconnection.h"
#include <QSqlQuery>
#include <QVariant>

namespace users {

QString userListStatement(const QString& company, const QString& year) {
    return QStringLiteral("SELECT Useri.Id, Useri.Username, Useri.Grupa,  Useri.IdSocietate FROM "
                          "Useri , Societati WHERE Societati.Id = Useri.IdSocietate AND "
                          "Societati.Societate = '") +
           admin::q(company) + QStringLiteral("' AND Exercitiu = ") + year;
}

QString companyIdStatement(const QString& company, const QString& year) {
    return QStringLiteral("SELECT Id FROM SOCIETATI ") + QStringLiteral(" WHERE Societate = '") +
           admin::q(company) + QStringLiteral("' AND Exercitiu = ") + year;
}

QString userDeleteStatement(qint32 userId) {
    return QStringLiteral("DELETE FROM Useri Where (Id = ") + QString::number(userId) +
           QStringLiteral(")");
}

QString deleteQuestion(const QString& userName) {
    return QStringLiteral("Doriti stergerea utilizatorului : ") + QStringLiteral("\r\n") + userName;
}

std::optional<qint32> parseId(const QString& text) {
    bool ok = false;
    // toInt fails on anything that is not a whole number in qint32 range, so "70000" parses while
    // "3000000000" and "12a" give nothing.
    const qint32 id = text.trimmed().toInt(&ok);
    if (!ok)
        return std::nullopt;
    return id;
}

EditorParameters addUserParameters(qint32 companyId) {
    EditorParameters p;
    p.administrator = false;
    p.adauga = true;
    p.idSoc = companyId;
    p.strUser = QString();
    return p;
}

EditorParameters changeUserParameters(qint32 userId, qint32 companyId, const QString& userName) {
    EditorParameters p;
    p.administrator = false;
    p.adauga = false;
    // In change mode idSoc carries the user's id and idSocietate the company's, unlike add mode
    // where idSoc is the company id; usereditor::save reads them the same way.
    p.idSoc = userId;
    p.idSocietate = companyId;
    p.strUser = userName;
    return p;
}

EditorParameters administratorParameters() {
    EditorParameters p;
    p.administrator = true;
    return p;
}

QSqlQuery queryUsers(const QString& company, const QString& year) {
    return admin::openListQuery(userListStatement(company, year));
}

std::optional<qint32> companyId(const QString& company, const QString& year) {
    const QVariant id = admin::scalar(companyIdStatement(company, year));
    // No matching row gives an invalid or null scalar, hence nothing; a value that is not an
    // integer also gives nothing, through parseId.
    if (!id.isValid() || id.isNull())
        return std::nullopt;
    return parseId(id.toString());
}

void deleteUser(qint32 userId) {
    admin::execute(userDeleteStatement(userId));
}

} // namespace users
