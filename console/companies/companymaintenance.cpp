/*
 * Maps a maintenance button index to its stored procedure, runs that procedure inside a company
 * database and sizes the statistics grid. runMaintenance switches the administration connection to
 * the database and executes the statement. Only for indexes other than 0 and 1 does it copy the
 * result's column names and every row as strings. Whether it succeeds or fails, it returns the
 * connection to the administration database.
 */
#include "console/companies/companymaintenance.h"
#include "common/names.h"
#include "common/servermanager.h"
#include "console/companies/companyserver.h"
#include "console/shell/adminconnection.h"
#include <QSqlQuery>
#include <QSqlRecord>

namespace companies {

QString maintenanceProcedure(int index) {
    switch (index) {
    case 0:
        return QStringLiteral("sp_rebuild_all_indexes");
    case 1:
        return QStringLiteral("sp_update_all_statistcs");
    default:
        return QStringLiteral("sp_check_all_object_space ");
    }
}

QString maintenanceStatement(int index) {
    return QStringLiteral("EXEC ") + maintenanceProcedure(index);
}

std::optional<StatResult> runMaintenance(const QString& database, int index) {
    std::optional<StatResult> result;
    try {
        useDatabase(database);
        QSqlQuery query(admin::AdminConnection());
        // The rows are read once, in order, so a forward-only query is enough.
        query.setForwardOnly(true);
        if (!query.exec(maintenanceStatement(index)))
            throwQueryError(query);
        if (index != 0 && index != 1) {
            StatResult stat;
            // The record is read once, before the rows, so every row is copied with the same
            // column count.
            const QSqlRecord record = query.record();
            for (int c = 0; c < record.count(); ++c)
                stat.columns.append(record.fieldName(c));
            while (query.next()) {
                QStringList row;
                for (int c = 0; c < record.count(); ++c)
                    row.append(query.value(c).toString());
                stat.rows.append(row);
            }
            result = stat;
        }
    } catch (...) {
        backToAdminDatabase();
        throw;
    }
    useDatabase(names::AdminDatabase);
    return result;
}

namespace {
// numerator / 100 rounded to the nearest whole number, halves to the even one; exact in
// integers, so 137250 / 100 gives 1372 and not whatever 1372.5 becomes in binary.
int divideBy100HalfEven(long long numerator) {
    long long quotient = numerator / 100;
    long long remainder = numerator % 100;
    // C++ division truncates toward zero, so a negative remainder is moved into 0..99. For
    // example, -150 first gives -1 and -50, which become -2 and 50.
    if (remainder < 0) {
        remainder += 100;
        --quotient;
    }
    // 137250 gives 1372 with remainder 50; 1372 is even, so it stays. 137350 gives 1373 with
    // remainder 50; 1373 is odd, so it becomes 1374.
    if (remainder > 50 || (remainder == 50 && quotient % 2 != 0))
        ++quotient;
    return static_cast<int>(quotient);
}
} // namespace

std::array<int, 6> statColumnWidths(int gridWidthTwips) {
    // For example, a 10000-twip grid leaves 5050. 5050*74/100 gives 3737 exactly, and 5050*25/100
    // gives 1262.5, which rounds to 1262.
    const long long rest = gridWidthTwips - 4950LL;
    return {divideBy100HalfEven(rest * 74), 1500, 1000, divideBy100HalfEven(rest * 25), 1200, 1000};
}

} // namespace companies
