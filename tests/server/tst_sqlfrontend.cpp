// The front end without a database: where statements end, what fails to parse, and the SQL
// the translator writes for the engine.
#include "server/error.h"
#include "server/sql/parser.h"
#include "server/sql/translator.h"

#include <QtTest>

using namespace dbs;
using namespace dbs::sql;

namespace {

// Databases other than the current one ("Adm") are attached under their own names; values are
// taken as written.
class Context : public TranslationContext {
public:
    // Each lookup hands back the name it was asked for, so a variable such as @a is bound as the
    // string "@a" and the expected parameter lists in translation_data can spell out what was
    // bound.
    QVariant variable(const QString& name) override { return name; }
    QVariant global(const QString& name) override { return name; }
    QVariant clientParameter(const QString& marker) override { return marker; }
    // Every @name counts as declared, so no row fails for lack of a DECLARE.
    bool hasVariable(const QString&) override { return true; }
    QString schemaFor(const QString& database) override {
        // The match ignores case, so "adm" in "adm..Conf" also maps to the empty schema and the
        // table comes out unqualified; any other database name is used as the schema as written.
        return database.compare(u"Adm", Qt::CaseInsensitive) == 0 ? QString() : database;
    }
    QVariant builtin(const QString& function, const QVariantList&) override { return function; }
    QString databaseName(const QString& schema) override { return schema; }
    // Every table is reported with the columns a and b, whatever its name or schema.
    QStringList tableColumns(const QString&, const QString&) override { return {"a", "b"}; }
};

// Calls parser.next until it returns nothing with go still false, which ends the batch. A null
// statement with go set stands for a GO line and is recorded as "GO". Any other statement is
// recorded as the source text between its begin and end offsets, so no semicolon or comment beyond
// the statement appears in the list.
QStringList statements(const QString& batch) {
    Parser parser(batch);
    QStringList out;
    bool go = false;
    for (;;) {
        // A SqlError thrown while parsing leaves this function at once, and syntaxErrors relies on
        // that.
        StmtPtr s = parser.next(go);
        if (s)
            out << batch.mid(s->begin, s->end - s->begin);
        else if (go)
            out << "GO";
        else
            return out;
    }
}

} // namespace

// Each _data slot adds named rows, and the slot of the same name runs once per row, reading the
// row through QFETCH.
class TestSqlFrontEnd : public QObject {
    Q_OBJECT
private slots:
    void boundaries_data();
    void boundaries();
    void syntaxErrors_data();
    void syntaxErrors();
    void translation_data();
    void translation();
    void procedureParameters();
};

void TestSqlFrontEnd::boundaries_data() {
    QTest::addColumn<QString>("batch");
    QTest::addColumn<QStringList>("expected");
    // Only newlines separate these statements, so each new statement has to be recognised by its
    // first keyword.
    QTest::newRow("no semicolons")
        << "BEGIN TRAN\nINSERT INTO k VALUES (1)\nCOMMIT"
        << QStringList{"BEGIN TRAN", "INSERT INTO k VALUES (1)", "COMMIT"};
    // The x after SELECT 1 is read as a column alias and stays with that statement; the next
    // SELECT starts a new one.
    QTest::newRow("several on one line")
        << "USE [Adm] SELECT 1 x SELECT 2" << QStringList{"USE [Adm]", "SELECT 1 x", "SELECT 2"};
    // The semicolons inside the quoted value and the bracketed name do not split anything, and the
    // trailing -- comment yields no statement of its own.
    QTest::newRow("semicolons inside values and names")
        << "SELECT 'a;b'; SELECT [c;d] ; -- x;y\n"
        << QStringList{"SELECT 'a;b'", "SELECT [c;d]"};
    // A GO is a separator in any case, padded with spaces or followed by a comment, but only when
    // it stands alone on its line; "go" as a column name is plain text.
    QTest::newRow("GO lines, not GO inside a line")
        << "SELECT 1\ngo\nSELECT go FROM t\n  GO  -- next\nSELECT 3"
        << QStringList{"SELECT 1", "GO", "SELECT go FROM t", "GO", "SELECT 3"};
    QTest::newRow("nested comments")
        << "/* a /* b */ still a comment */ SELECT 1" << QStringList{"SELECT 1"};
    // The ELSE branch belongs to the IF, which ends after the single PRINT that follows ELSE.
    QTest::newRow("IF ... ELSE with blocks is one statement")
        << "IF @a = 1 BEGIN PRINT 'x' END ELSE PRINT 'y' SELECT 2"
        << QStringList{"IF @a = 1 BEGIN PRINT 'x' END ELSE PRINT 'y'", "SELECT 2"};
    // The body runs across semicolons until the GO line, so the UPDATE and the SELECT both stay
    // inside the procedure.
    QTest::newRow("a procedure takes the rest of its batch")
        << "CREATE PROCEDURE p @a int AS UPDATE T SET a = @a; SELECT * FROM T\nGO\nSELECT 1"
        << QStringList{"CREATE PROCEDURE p @a int AS UPDATE T SET a = @a; SELECT * FROM T", "GO",
                       "SELECT 1"};
    // The WITH list continues over its commas, and the statement ends only when a word that is not
    // an option follows.
    QTest::newRow("a backup ends with its options")
        << "BACKUP DATABASE [a] TO DISK = N'/b' WITH INIT, NAME = 'x' SELECT 1"
        << QStringList{"BACKUP DATABASE [a] TO DISK = N'/b' WITH INIT, NAME = 'x'", "SELECT 1"};
    // A bare word after the comma is taken as a further argument of the call, not as the start of
    // a new statement.
    QTest::newRow("a bare procedure call with a word argument")
        << "sp_addsrvrolemember 'Virel', sysadmin"
        << QStringList{"sp_addsrvrolemember 'Virel', sysadmin"};
}

// The whole list is compared, so the number, order and exact text of the pieces all have to match.
void TestSqlFrontEnd::boundaries() {
    QFETCH(QString, batch);
    QFETCH(QStringList, expected);
    QCOMPARE(statements(batch), expected);
}

// Each row expects the number of the SqlError thrown for its batch. The unclosed quote and the
// unclosed bracket share one number, and the two statements that parse but are not run share
// another.
void TestSqlFrontEnd::syntaxErrors_data() {
    QTest::addColumn<QString>("batch");
    QTest::addColumn<int>("expected");
    QTest::newRow("unclosed quote") << "SELECT 'abc" << 105;
    QTest::newRow("unclosed bracket") << "SELECT [abc" << 105;
    QTest::newRow("unclosed comment") << "SELECT 1 /* /* */" << 113;
    QTest::newRow("missing select list") << "SELECT FROM WHERE" << 170;
    QTest::newRow("END without BEGIN") << "END" << 170;
    QTest::newRow("a cursor") << "DECLARE c CURSOR FOR SELECT 1" << 50000;
    QTest::newRow("a statement this server does not run") << "WAITFOR DELAY '00:00:01'" << 50000;
}

void TestSqlFrontEnd::syntaxErrors() {
    QFETCH(QString, batch);
    QFETCH(int, expected);
    try {
        statements(batch);
        // Reached only when the whole batch parses without throwing.
        QFAIL("no error");
    } catch (const SqlError& e) {
        QCOMPARE(e.number(), expected);
    }
}

// Literals become numbered ?n placeholders in the order they appear, and their values go to
// params; integers are bound as qlonglong, and a string is bound without its quotes.
void TestSqlFrontEnd::translation_data() {
    QTest::addColumn<QString>("tsql");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QVariantList>("params");
    // Brackets become double quotes, and the table prefix is dropped from the SET targets. The
    // doubled quote inside the N'' literal is bound as a single quote.
    QTest::newRow("update with qualified targets")
        << "UPDATE [Admin] SET [Admin].[User] = 'a', [Admin].[Pass] = N'O''Brien'"
        << "UPDATE \"Admin\" SET \"User\" = ?1, \"Pass\" = ?2" << QVariantList{"a", "O'Brien"};
    // The bracketed database becomes the schema through schemaFor, dbo is dropped, the current
    // database gives no prefix at all, and the alias gets an explicit AS.
    QTest::newRow("three-part names, db..T of the current database, dbo.T")
        << "SELECT * FROM [ALFA_2004].dbo.An a, adm..Conf, dbo.Useri"
        << "SELECT * FROM \"ALFA_2004\".\"An\" AS \"a\", \"Conf\", \"Useri\"" << QVariantList{};
    QTest::newRow("insert without INTO, values bound")
        << "INSERT T (a) VALUES (1)"
        << "INSERT INTO \"T\" (\"a\") VALUES (?1)" << QVariantList{qlonglong(1)};
    QTest::newRow("delete without FROM")
        << "DELETE T WHERE a = 1"
        << "DELETE FROM \"T\" WHERE (\"a\" = ?1)" << QVariantList{qlonglong(1)};
    // TOP moves to the end as LIMIT, and its 5 is bound as ?1; the position 1 in ORDER BY stays
    // literal because it is not a value.
    QTest::newRow("top, order by position")
        << "SELECT TOP 5 a FROM T ORDER BY 1"
        << "SELECT \"a\" FROM \"T\" ORDER BY 1 LIMIT ?1" << QVariantList{qlonglong(5)};
    // Neither side here is a column, so + becomes tsql_add and = becomes tsql_cmp(...) = 0. The
    // placeholders run ?1 to ?4 across both clauses, and @a is bound twice.
    QTest::newRow("comparison of two values, + and variables")
        << "SELECT @a + 1 AS x WHERE @a = 'b'"
        << "SELECT tsql_add(?1, ?2) AS \"x\" WHERE (tsql_cmp(?3, ?4) = 0)"
        << QVariantList{"@a", qlonglong(1), "@a", "b"};
    // The target g is left out of FROM, and the ON condition of the join is joined to the WHERE
    // condition with AND.
    QTest::newRow("update with a join")
        << "UPDATE g SET qty = t.d FROM g INNER JOIN u t ON t.id = g.id WHERE t.d > 0"
        << "UPDATE \"g\" SET \"qty\" = \"t\".\"d\" FROM \"u\" AS \"t\" WHERE ((\"t\".\"id\" = "
           "\"g\".\"id\")) AND ((\"t\".\"d\" > ?1))"
        << QVariantList{qlonglong(0)};
    // A delete through a join becomes a rowid IN subquery that keeps the join, and the plain JOIN
    // is written out as INNER JOIN.
    QTest::newRow("delete with a join")
        << "DELETE g FROM g JOIN u t ON t.id = g.id"
        << "DELETE FROM \"g\" WHERE rowid IN (SELECT \"g\".rowid FROM \"g\" INNER JOIN \"u\" AS "
           "\"t\" ON (\"t\".\"id\" = \"g\".\"id\"))"
        << QVariantList{};
    // The IDENTITY int column becomes INTEGER PRIMARY KEY AUTOINCREMENT, and the separate PRIMARY
    // KEY constraint is dropped. dbo, ON [PRIMARY], (max) and NULL are removed; varchar and
    // nvarchar columns get COLLATE NOCASE while image does not; the DEFAULT is wrapped in
    // parentheses.
    QTest::newRow("create table")
        << "CREATE TABLE [dbo].[Useri] ([Id] [int] IDENTITY (1, 1) NOT NULL, [Username] "
           "[varchar] (50) COLLATE SQL_Latin1_General_CP1_CI_AS NULL, [Nota] nvarchar(max), "
           "[Data] datetime DEFAULT getdate(), [Poza] image, Grupa varchar(30) REFERENCES G "
           "(Grupa) "
           "ON DELETE CASCADE, CONSTRAINT [PK_Useri] PRIMARY KEY CLUSTERED ([Id])) ON [PRIMARY]"
        << "CREATE TABLE \"Useri\" (\"Id\" INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, "
           "\"Username\" "
           "varchar(50) COLLATE NOCASE, \"Nota\" nvarchar COLLATE NOCASE, \"Data\" datetime "
           "DEFAULT "
           "(getdate()), \"Poza\" image, \"Grupa\" varchar(30) COLLATE NOCASE REFERENCES \"G\" "
           "(\"Grupa\") ON DELETE CASCADE)"
        << QVariantList{};
}

void TestSqlFrontEnd::translation() {
    QFETCH(QString, tsql);
    QFETCH(QString, expected);
    QFETCH(QVariantList, params);
    Context context;
    Parser parser(tsql);
    bool go = false;
    // Only the first statement of each row is translated.
    StmtPtr s = parser.next(go);
    QVERIFY(s);
    // The translator is built in definition mode only for CREATE TABLE.
    const bool definition = s->kind == Stmt::CreateTable;
    Translator t(context, definition);
    switch (s->kind) {
    case Stmt::Select:
        t.select(*s->select);
        break;
    case Stmt::Insert:
        t.insert(*s);
        break;
    case Stmt::Update:
        t.update(*s);
        break;
    case Stmt::Delete:
        t.remove(*s);
        break;
    case Stmt::CreateTable:
        t.createTable(*s);
        break;
    // Any other kind of statement makes the row fail.
    default:
        QFAIL("not a statement the translator writes");
    }
    // Both the SQL text and the bound values have to match for the row to pass.
    QCOMPARE(t.sql, expected);
    QCOMPARE(t.params, params);
}

// Checks that the @ stays in the parameter name, that the type name and the length in varchar(10)
// are read, and that OUTPUT is recognised.
void TestSqlFrontEnd::procedureParameters() {
    const auto params = Parser::parseParams("@an int, @DataDoc datetime = NULL, @r varchar(10) = "
                                            "'x' OUTPUT");
    QCOMPARE(params.size(), size_t(3));
    QCOMPARE(params[0].name, QString("@an"));
    QCOMPARE(params[1].type.name, QString("datetime"));
    // An explicit "= NULL" still counts as a default value, which tells it apart from a parameter
    // with no default.
    QVERIFY(params[1].defaultValue);
    QCOMPARE(params[2].type.length, 10);
    QVERIFY(params[2].output);
}

// The GUI-less main is enough here because this test creates no widgets.
QTEST_GUILESS_MAIN(TestSqlFrontEnd)
#include "tst_sqlfrontend.moc"
