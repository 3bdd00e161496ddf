/*
 * Calls the T-SQL helpers directly. tokenize must throw SqlError 105 for both an unclosed quote
 * and an unclosed bracket. parseRestore must turn RESTORE text into a Restore record with its
 * kind, database, device, file, replace flag and moves. When the device is given as ?, its value
 * comes from the callback.
 */
#include "server/tsql.h"

#include <QtTest>

using namespace dbs;

class TestTsql : public QObject {
    Q_OBJECT
private slots:
    void unclosedQuote();
    void restoreOptions();
};

void TestTsql::unclosedQuote() {
    for (const QString& sql : {QStringLiteral("SELECT 'abc"), QStringLiteral("SELECT [abc")}) {
        try {
            tsql::tokenize(sql);
            QFAIL("no error");
        } catch (const SqlError& e) {
            QCOMPARE(e.number(), 105);
        }
    }
}

void TestTsql::restoreOptions() {
    const auto r = tsql::parseRestore(
        "RESTORE DATABASE [AdmVirel] FROM DISK = N'/p/AdmVirel' WITH FILE = 2, MOVE "
        "N'AdmVirel_dat' TO N'C:\\x.mdf', MOVE N'AdmVirel_dat' TO N'/p/AdmVirel.mdf', REPLACE",
        {});
    QCOMPARE(r.kind, tsql::Restore::Database);
    QCOMPARE(r.database, QString("AdmVirel"));
    QCOMPARE(r.device, QString("/p/AdmVirel"));
    QCOMPARE(r.file, 2);
    QVERIFY(r.replace);
    QCOMPARE(r.moves.size(), 2);
    // Both MOVE clauses are kept in their written order even though they name the same logical
    // file, and the second one holds the later target.
    QCOMPARE(r.moves[1].second, QString("/p/AdmVirel.mdf"));
    // The callback resolves the ? placeholder token to the device value, which is "/b" for any
    // token here.
    const auto list = tsql::parseRestore("RESTORE FILELISTONLY FROM DISK = ?",
                                         [](const tsql::Token&) { return QVariant("/b"); });
    QCOMPARE(list.kind, tsql::Restore::FileListOnly);
    QCOMPARE(list.device, QString("/b"));
}

QTEST_GUILESS_MAIN(TestTsql)
#include "tst_tsql.moc"
