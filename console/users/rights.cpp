/*
 * Builds the SQL texts for groups (GrupeUseri) and their rights (Drepturi) by concatenation, every
 * quoted value passed through admin::q, and runs the group changes on the administration
 * connection. Adding and renaming go through inTransaction, which commits their statements
 * together or rolls them back; reading the group names borrows the admin layer's shared recordset
 * between OpenQuery and CloseQuery.
 */
#include "console/users/rights.h"
#include "common/clientpath.h"
#include "common/servermanager.h"
#include "console/shell/adminconnection.h"
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace rights {

using admin::q;

bool isProtected(const QString& group) {
    return group.compare(AdministratorGroup, Qt::CaseInsensitive) == 0;
}

QString groupList() {
    return QStringLiteral("SELECT * FROM GrupeUseri");
}

QString rightsFilter(const QString& group) {
    return QStringLiteral("Grupa = '") + q(group) + QStringLiteral("'");
}

QString rightsOfGroup(const QString& group) {
    return QStringLiteral("SELECT * FROM Drepturi WHERE ") + rightsFilter(group);
}

QString groupDelete(const QString& group) {
    return QStringLiteral("DELETE FROM GrupeUseri WHERE Grupa = '") + q(group) +
           QStringLiteral("'");
}

QString groupInsert(const QString& name) {
    return QStringLiteral("INSERT INTO GrupeUseri (Grupa) VALUES ('") + q(name) +
           QStringLiteral("')");
}

QString rightsCopy(const QString& name) {
    // Copies every rights row of the template group under the new name; the template's name is
    // written into the statement text itself, not taken from AdministratorGroup.
    return QStringLiteral("INSERT INTO Drepturi (Grupa, Nume, Numar, A, M, S, V, Buton) ") +
           QStringLiteral("   SELECT '") + q(name) +
           QStringLiteral("', Nume, Numar, A, M, S, V, Buton FROM Drepturi WHERE Grupa = "
                          "'Administrator'");
}

QString groupRename(const QString& newName, const QString& oldName) {
    return QStringLiteral("UPDATE GrupeUseri SET  Grupa = '") + q(newName) +
           QStringLiteral("' WHERE  Grupa = '") + q(oldName) + QStringLiteral("' ");
}

int columnOfField(const QString& field) {
    for (int i = 0; i < int(Columns.size()); ++i)
        if (field.compare(QLatin1String(Columns[i].field), Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

QStringList groups() {
    admin::OpenQuery(groupList());
    QStringList names;
    // CloseQuery follows OpenQuery on both the throwing and the normal path.
    try {
        admin::openSharedRecordset();
        QSqlQuery& rs = admin::SharedRecordset();
        while (rs.next())
            names.append(rs.value(0).toString());
    } catch (...) {
        admin::CloseQuery();
        throw;
    }
    admin::CloseQuery();
    return names;
}

static srv::ServerError connectionError(const QSqlError& e) {
    return client::errorOf(e);
}

static srv::ServerError refusal(const QString& group) {
    return srv::ServerError(0, QStringLiteral("Grupa ") + group +
                                   QStringLiteral(" nu se poate modifica"));
}

// Runs the statements in one transaction of the administration connection.
static void inTransaction(const QStringList& statements) {
    QSqlDatabase db = admin::AdminConnection();
    // A transaction that cannot start is reported before any statement runs.
    if (!db.transaction())
        throw connectionError(db.lastError());
    try {
        for (const QString& statement : statements)
            admin::execute(statement);
    } catch (...) {
        // Any failing statement undoes the earlier ones before the error goes on to the caller.
        db.rollback();
        throw;
    }
    if (!db.commit()) {
        // The commit's error is captured before rollback runs, so the thrown error is the commit's
        // and not the rollback's.
        const srv::ServerError error = connectionError(db.lastError());
        db.rollback();
        throw error;
    }
}

void addGroup(const QString& name) {
    inTransaction({groupInsert(name), rightsCopy(name)});
}

void renameGroup(const QString& newName, const QString& oldName) {
    if (isProtected(oldName))
        throw refusal(oldName);
    inTransaction({groupRename(newName, oldName)});
}

void deleteGroup(const QString& group) {
    if (isProtected(group))
        throw refusal(group);
    // A single statement, run directly rather than through inTransaction.
    admin::execute(groupDelete(group));
}

} // namespace rights
