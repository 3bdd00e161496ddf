#include "server/tsql.h"

#include <QtTest>

using namespace dbs;

class TestTsql : public QObject {
    Q_OBJECT
private slots:
    void translate_data();
    void translate();
    void split_data();
    void split();
    void unclosedQuote();
    void restoreOptions();
    void execArguments();
    void procedureDefinition();
};

namespace {

// Databases other than the current one ("Adm") are attached under their own names.
QString schemaFor(const QString& database) {
    return database.compare(u"Adm", Qt::CaseInsensitive) == 0 ? QString() : database;
}

} // namespace

void TestTsql::translate_data() {
    QTest::addColumn<QString>("tsql");
    QTest::addColumn<QString>("expected");
    QTest::newRow("update with qualified targets")
        << "UPDATE [Admin] SET [Admin].[User] = 'a', [Admin].[Pass] = 'b'"
        << "UPDATE \"Admin\" SET \"User\" = 'a' , \"Pass\" = 'b'";
    QTest::newRow("update keeps qualified names in WHERE")
        << "UPDATE [Useri] SET [Useri].[UserName] = 'x' WHERE [Useri].[Id] = 3"
        << "UPDATE \"Useri\" SET \"UserName\" = 'x' WHERE \"Useri\".\"Id\" = 3";
    QTest::newRow("national strings, quotes doubled") << "SELECT * FROM T WHERE a = N'O''Brien'"
                                                      << "SELECT * FROM T WHERE a = 'O''Brien'";
    QTest::newRow("three-part name of another database")
        << "INSERT INTO [ALFA_2004].dbo.An (An) VALUES ( 2004)"
        << "INSERT INTO \"ALFA_2004\".\"An\" ( An ) VALUES ( 2004 )";
    QTest::newRow("db..T of the current database") << "SELECT * FROM adm..Conf"
                                                   << "SELECT * FROM \"Conf\"";
    QTest::newRow("dbo.T") << "DELETE FROM dbo.Useri Where (Id = 5)"
                           << "DELETE FROM \"Useri\" Where ( Id = 5 )";
    QTest::newRow("master catalog") << "SELECT name FROM master.dbo.sysdatabases"
                                    << "SELECT name FROM \"master\".\"sysdatabases\"";
    QTest::newRow("insert without INTO") << "INSERT T (a) VALUES (1)"
                                         << "INSERT INTO T ( a ) VALUES ( 1 )";
    QTest::newRow("delete without FROM") << "DELETE T WHERE a = 1"
                                         << "DELETE FROM T WHERE a = 1";
    QTest::newRow("top") << "SELECT TOP 5 a FROM T ORDER BY a"
                         << "SELECT a FROM T ORDER BY a LIMIT 5";
    QTest::newRow("identity") << "SELECT @@IDENTITY"
                              << "SELECT last_insert_rowid()";
    QTest::newRow("comments and parameters") << "SELECT a -- note\nFROM T /* x */ WHERE b = @b"
                                             << "SELECT a FROM T WHERE b = @b";
    QTest::newRow("create table")
        << "CREATE TABLE [dbo].[Useri] ([Id] [int] IDENTITY (1, 1) NOT NULL, [Username] "
           "[varchar] (50) COLLATE SQL_Latin1_General_CP1_CI_AS NULL, [Nota] nvarchar(max), "
           "[Data] datetime DEFAULT getdate(), [Poza] image, CONSTRAINT [PK_Useri] PRIMARY KEY "
           "CLUSTERED ([Id])) ON [PRIMARY]"
        << "CREATE TABLE \"Useri\" ( \"Id\" INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL , "
           "\"Username\" varchar ( 50 ) COLLATE NOCASE NULL , \"Nota\" nvarchar COLLATE "
           "NOCASE , \"Data\" datetime DEFAULT ( getdate ( ) ) , \"Poza\" BLOB )";
    QTest::newRow("create table with a text key and foreign key")
        << "CREATE TABLE G (Grupa varchar(30) PRIMARY KEY, P int REFERENCES Q (Id) ON DELETE "
           "CASCADE ON UPDATE CASCADE)"
        << "CREATE TABLE G ( Grupa varchar ( 30 ) PRIMARY KEY COLLATE NOCASE , P int "
           "REFERENCES Q ( Id ) ON DELETE CASCADE ON UPDATE CASCADE )";
    QTest::newRow("index filegroup") << "CREATE UNIQUE NONCLUSTERED INDEX IX ON T (a) ON [PRIMARY]"
                                     << "CREATE UNIQUE INDEX IX ON T ( a )";
}

void TestTsql::translate() {
    QFETCH(QString, tsql);
    QFETCH(QString, expected);
    QCOMPARE(tsql::translate(tsql, schemaFor), expected);
}

void TestTsql::split_data() {
    QTest::addColumn<QString>("batch");
    QTest::addColumn<QStringList>("statements");
    QTest::newRow("semicolons outside quotes") << "SELECT 'a;b'; SELECT [c;d] ; -- x;y\n"
                                               << QStringList{"SELECT 'a;b'", "SELECT [c;d]"};
    QTest::newRow("GO lines") << "CREATE TABLE T (a int)\ngo\nINSERT INTO T VALUES (1)"
                              << QStringList{"CREATE TABLE T (a int)", "INSERT INTO T VALUES (1)"};
    QTest::newRow("procedure takes its batch")
        << "CREATE PROCEDURE p @a int AS UPDATE T SET a = @a; SELECT * FROM T\nGO\nSELECT 1"
        << QStringList{"CREATE PROCEDURE p @a int AS UPDATE T SET a = @a; SELECT * FROM T",
                       "SELECT 1"};
}

void TestTsql::split() {
    QFETCH(QString, batch);
    QFETCH(QStringList, statements);
    QCOMPARE(tsql::splitBatch(batch), statements);
}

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
    QCOMPARE(r.moves[1].second, QString("/p/AdmVirel.mdf"));
    const auto list = tsql::parseRestore("RESTORE FILELISTONLY FROM DISK = ?",
                                         [](const tsql::Token&) { return QVariant("/b"); });
    QCOMPARE(list.kind, tsql::Restore::FileListOnly);
    QCOMPARE(list.device, QString("/b"));
}

void TestTsql::execArguments() {
    const auto call = tsql::parseExec("exec sp_addsrvrolemember 'Virel', sysadmin", {});
    QCOMPARE(call.procedure, QString("sp_addsrvrolemember"));
    QCOMPARE(call.args.size(), 2);
    QCOMPARE(call.args[1].value, QVariant("sysadmin"));
    const auto named = tsql::parseExec("EXEC [sp_check_all_object_space ] @an = -5, @b = NULL, "
                                       "@c = DEFAULT",
                                       {});
    QCOMPARE(named.procedure, QString("sp_check_all_object_space"));
    QCOMPARE(named.args[0].name, QString("an"));
    QCOMPARE(named.args[0].value, QVariant(qlonglong(-5)));
    QVERIFY(named.args[1].value.isNull());
    QVERIFY(named.args[2].isDefault);
    const auto bare = tsql::parseExec("master.dbo.CloseY ?, ?",
                                      [](const tsql::Token& t) { return QVariant(t.text); });
    QCOMPARE(bare.database, QString("master"));
    QCOMPARE(bare.args.size(), 2);
}

void TestTsql::procedureDefinition() {
    const auto def = tsql::parseCreateProcedure(
        "CREATE PROCEDURE [dbo].[CloseY] (@an int, @DataDoc datetime = NULL) AS UPDATE An SET "
        "An = @an; SELECT @DataDoc");
    QCOMPARE(def.name, QString("CloseY"));
    QCOMPARE(def.body, QString("UPDATE An SET An = @an; SELECT @DataDoc"));
    const auto params = tsql::parseParams(def.params);
    QCOMPARE(params.size(), 2);
    QCOMPARE(params[0].name, QString("an"));
    QCOMPARE(params[1].type, QString("datetime"));
    QVERIFY(params[1].hasDefault);
}

QTEST_GUILESS_MAIN(TestTsql)
#include "tst_tsql.moc"
