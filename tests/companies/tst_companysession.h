#pragma once
// Short looks into a company database: a connection opened for one statement and closed again,
// so the database is not left in use for a later drop or restore.
#include "common/clientpath.h"
#include "common/names.h"
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <stdexcept>

inline QVariant companySql(const QString& server, const QString& database,
                           const QString& statement) {
    const QString name = QStringLiteral("tst_companysession");
    QVariant result;
    QString failure;
    {
        QSqlDatabase db = client::addDatabase(name, names::AdminConnectionString + server);
        if (!db.open()) {
            failure = db.lastError().text();
        } else {
            QSqlQuery query(db);
            if (!query.exec(QStringLiteral("USE [") + database + QLatin1Char(']')) ||
                !query.exec(statement))
                failure = query.lastError().text();
            else if (query.next())
                result = query.value(0);
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    if (!failure.isEmpty())
        throw std::runtime_error(failure.toStdString());
    return result;
}
