/*
 * Tests a database server's Session against one temporary server instance: connecting under
 * different login modes, what server roles allow, the console's administration statements, error
 * numbers and messages, names that reach other databases, transactions, database file placement,
 * procedures, result streaming, multi-line batches, rollback when a session ends, and
 * cancellation. initTestCase builds the instance, an administration database and the role logins
 * that the later slots share, and QtTest runs the slots in declaration order. So data left by one
 * slot, such as the single Conf row, is relied on by later ones. Data-driven slots pair a _data
 * table with a slot that fetches each column. Errors are checked by number, mostly through
 * failure, which the rows expect to give 0 when nothing fails.
 */
#include "server/instances.h"
#include "server/session.h"
#include "tests/server/sessionhelpers.h"
#include "tests/support/tempinstance.h"

#include <QtTest>
#include <memory>

using namespace dbs;

namespace {

// Opens a trusted session with no login or password. logins() calls this to rewrite the login
// mode, so it must still connect after a row has switched the server to TrustedOnly; the "trusted
// in trusted mode" row expects 0 for exactly that case.
std::unique_ptr<Session> trusted() {
    ConnectOptions o;
    o.server = TestServer;
    o.trusted = true;
    return Session::connect(o);
}

// Returns the first column of the first row of the last result set, or a null QVariant when there
// is no result set or that set is empty. For example, for "SELECT 1; SELECT 2" it returns 2, not
// 1.
QVariant scalar(Session& s, const QString& sql, const QVariantList& values = {}) {
    const Outcome out = s.execute(sql, values);
    if (out.resultSets.isEmpty() || out.resultSets.last().rows.isEmpty())
        return {};
    return out.resultSets.last().rows.first().value(0);
}

// Schema and seed rows of the administration database, run once into AdmVirel. The later checks
// depend on them: the unique index on (Societate, Exercitiu) gives the 2601 row in errors. ON
// DELETE CASCADE on Useri.Grupa makes deleting a group remove its users. The two Administrator
// rows in Drepturi are why copying that group's rights yields 2.
const char* AdminSchema = R"(
CREATE TABLE [Admin] ([User] varchar(50), [Pass] varchar(50));
CREATE TABLE Societati (Id int IDENTITY(1,1) PRIMARY KEY, Societate varchar(20) NOT NULL,
    Exercitiu int NOT NULL, ModalitateCalcul varchar(4));
CREATE UNIQUE INDEX IX_Societati ON Societati (Societate, Exercitiu);
CREATE TABLE GrupeUseri (Grupa varchar(30) NOT NULL PRIMARY KEY);
CREATE TABLE Useri (Id int IDENTITY(1,1) PRIMARY KEY, Username varchar(50), Password varchar(50),
    Grupa varchar(30) REFERENCES GrupeUseri (Grupa) ON DELETE CASCADE ON UPDATE CASCADE,
    IdSocietate int, Nume varchar(50), Prenume varchar(50), Cnp varchar(13));
CREATE TABLE Drepturi (IdD int IDENTITY(1,1) PRIMARY KEY, Grupa varchar(30), Nume varchar(50),
    Numar int, A bit, M bit, S bit, V bit, Buton varchar(50));
CREATE TABLE Conf (Fisier1 varchar(255), Fisier2 varchar(255));
INSERT INTO Admin VALUES ('admin', 'parola');
INSERT INTO GrupeUseri VALUES ('Administrator');
INSERT INTO Drepturi (Grupa, Nume, Numar, A, M, S, V, Buton) VALUES ('Administrator', 'Facturi', 1, 1, 1, 1, 1, 'mnuFact');
INSERT INTO Drepturi (Grupa, Nume, Numar, A, M, S, V, Buton) VALUES ('Administrator', 'Stocuri', 2, 1, 0, 0, 1, 'mnuStoc')
)";

} // namespace

class TestSession : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void logins_data();
    void logins();
    void roles_data();
    void roles();
    void consoleStatements();
    void errors_data();
    void errors();
    void threePartNames();
    void transactions();
    void createAndDropFiles();
    void inUse();
    void procedures();
    void maintenanceOnCurrentDatabase();
    void callProcedureStreams();
    void batchesAsWritten_data();
    void batchesAsWritten();
    void sessionEndRollsBack();
    void cancelStopsTheBatch();

private:
    // The temporary server shared by every slot, created in initTestCase. Databases made through
    // it stay until a slot drops them.
    std::unique_ptr<TempInstance> instance_;
};

void TestSession::initTestCase() {
    instance_ = std::make_unique<TempInstance>();
    instance_->exec("CREATE DATABASE [AdmVirel]");
    instance_->exec(AdminSchema, "AdmVirel");
    // 'plain' gets no server role and no user in AdmVirel; the "no role" and "no user" rows in
    // roles_data rely on both. Every login gets the password p1, which roles() passes to logon.
    instance_->exec("exec sp_addlogin 'plain', 'p1'");
    for (const char* role : {"dbcreator", "securityadmin", "serveradmin"}) {
        instance_->exec(QStringLiteral("exec sp_addlogin '%1', 'p1'").arg(role));
        // %1 fills both places, so each login has the same name as its role: first as a quoted
        // login name, then as the bare role name.
        instance_->exec(QStringLiteral("exec sp_addsrvrolemember '%1', %1").arg(role));
    }
}

void TestSession::logins_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("server");
    QTest::addColumn<bool>("useTrusted");
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("database");
    QTest::addColumn<int>("expected");
    // These values are written into the server's LoginMode by logins() before each connect.
    const int mixed = instances::Mixed, trustedOnly = instances::TrustedOnly;
    QTest::newRow("server login") << mixed << TestServer << false << "sa"
                                  << "pelmarind"
                                  << "" << 0;
    // The login is given in upper case and still succeeds, so login names are matched without
    // regard to case.
    QTest::newRow("login names without case") << mixed << ".\\LUMEDA" << false << "SA"
                                              << "pelmarind"
                                              << "" << 0;
    // The password differs from the working one only in the case of its first letter, so passwords
    // are compared with case.
    QTest::newRow("wrong password") << mixed << TestServer << false << "sa"
                                    << "Pelmarind"
                                    << "" << 18456;
    QTest::newRow("unknown login") << mixed << TestServer << false << "nimeni"
                                   << "x"
                                   << "" << 18456;
    QTest::newRow("empty login") << mixed << TestServer << false << ""
                                 << ""
                                 << "" << 18456;
    QTest::newRow("trusted in mixed mode") << mixed << TestServer << true << ""
                                           << ""
                                           << "" << 0;
    // A correct server login is refused here only because of the mode, and it expects a different
    // number (18452) from the wrong-password row (18456).
    QTest::newRow("server login in trusted mode") << trustedOnly << TestServer << false << "sa"
                                                  << "pelmarind"
                                                  << "" << 18452;
    QTest::newRow("trusted in trusted mode") << trustedOnly << TestServer << true << ""
                                             << ""
                                             << "" << 0;
    // A missing instance and an unreachable machine are expected to fail alike, with 17.
    QTest::newRow("unknown instance") << mixed << "(local)\\Nimic" << false << "sa"
                                      << "pelmarind"
                                      << "" << 17;
    QTest::newRow("another machine") << mixed << "server7\\Lumeda" << false << "sa"
                                     << "pelmarind"
                                     << "" << 17;
    // The database is named in lower case; logins() then checks that currentDatabase reports the
    // stored spelling AdmVirel.
    QTest::newRow("initial database") << mixed << TestServer << false << "sa"
                                      << "pelmarind"
                                      << "admvirel" << 0;
    QTest::newRow("unknown initial database") << mixed << TestServer << false << "sa"
                                              << "pelmarind"
                                              << "Nimic" << 4060;
    // 'plain' has a login but no user in AdmVirel, so it gets the same number as a database that
    // does not exist.
    QTest::newRow("database without a user") << mixed << TestServer << false << "plain"
                                             << "p1"
                                             << "AdmVirel" << 4060;
}

void TestSession::logins() {
    QFETCH(int, mode);
    QFETCH(QString, server);
    QFETCH(bool, useTrusted);
    QFETCH(QString, login);
    QFETCH(QString, password);
    QFETCH(QString, database);
    QFETCH(int, expected);
    const QString setMode = QStringLiteral(
        "xp_instance_regwrite N'HKEY_LOCAL_MACHINE', "
        "N'Software\\Microsoft\\MSSQLServer\\MSSQLServer', N'LoginMode', REG_DWORD, %1");
    // The mode is set before connecting through a trusted session, because a server login would be
    // refused while TrustedOnly is in force.
    trusted()->execute(setMode.arg(mode));
    // Aggregate initialization, so the order server, login, password, trusted, database must
    // follow the declaration order of ConnectOptions' fields.
    ConnectOptions o{server, login, password, useTrusted, database};
    std::unique_ptr<Session> s;
    QCOMPARE(failure([&] { s = Session::connect(o); }), expected);
    // Only rows that connected and asked for a database reach this. Every such row names AdmVirel
    // in some case.
    if (s && !database.isEmpty())
        QCOMPARE(s->currentDatabase(), QString("AdmVirel"));
    // Puts the server back in Mixed mode, so the next row and the later slots can log on with
    // server logins.
    trusted()->execute(setMode.arg(instances::Mixed));
}

void TestSession::roles_data() {
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("statement");
    QTest::addColumn<int>("expected");
    const QString regwrite =
        "EXEC master.dbo.xp_instance_regwrite N'HKEY_LOCAL_MACHINE', "
        "N'Software\\Microsoft\\MSSQLServer\\MSSQLServer', N'LoginMode', REG_DWORD, 2";
    QTest::newRow("no role: create database") << "plain"
                                              << "CREATE DATABASE [R1]" << 262;
    QTest::newRow("no role: add login") << "plain"
                                        << "exec sp_addlogin 'x1', 'p'" << 15247;
    // Writing LoginMode through the registry procedure is refused for 'plain' with 229, yet
    // allowed for serveradmin further down.
    QTest::newRow("no role: login mode") << "plain" << regwrite << 229;
    QTest::newRow("no role: drop database") << "plain"
                                            << "DROP DATABASE [AdmVirel]" << 262;
    QTest::newRow("no role: role member") << "plain"
                                          << "exec sp_addsrvrolemember 'plain', sysadmin" << 15247;
    // Each role allows only its own area: dbcreator may create a database but not add a login, and
    // securityadmin the reverse.
    QTest::newRow("dbcreator: create database") << "dbcreator"
                                                << "CREATE DATABASE [R2]" << 0;
    QTest::newRow("dbcreator: add login") << "dbcreator"
                                          << "exec sp_addlogin 'x2', 'p'" << 15247;
    QTest::newRow("securityadmin: add login") << "securityadmin"
                                              << "exec sp_addlogin 'x3', 'p'" << 0;
    QTest::newRow("securityadmin: create database") << "securityadmin"
                                                    << "CREATE DATABASE [R3]" << 262;
    QTest::newRow("serveradmin: login mode") << "serveradmin" << regwrite << 0;
    // With no user in AdmVirel, 'plain' is refused with 916 whether it switches to the database or
    // only names it in a three-part name.
    QTest::newRow("no user: use") << "plain"
                                  << "USE [AdmVirel]" << 916;
    QTest::newRow("no user: three-part name") << "plain"
                                              << "SELECT * FROM AdmVirel..Conf" << 916;
}

void TestSession::roles() {
    QFETCH(QString, login);
    QFETCH(QString, statement);
    QFETCH(int, expected);
    auto s = logon(login, "p1");
    // Each row uses a fresh session, and nothing is cleaned up. The databases and logins that
    // succeed, such as R2 and x3, stay on the instance.
    QCOMPARE(failure([&] { s->execute(statement); }), expected);
}

void TestSession::consoleStatements() {
    // The administration database's statements exactly as the console writes them, in order,
    // each followed by a query of what it must have done.
    struct Step {
        const char* statement;
        const char* check;
        QVariant expected;
    };
    // The steps depend on each other. Useri goes to 1 row (ana), then 2 (ion in Vânzări). Deleting
    // group 'vânzări' cascades away ion, leaving 1, and deleting Id 1 leaves 0. The rename to
    // 'Vânzări' is found as 'VÂNZĂRI', so case is ignored for accented letters too. Drepturi still
    // matches 'vanzari' because its Grupa has no cascade. The '2005' string is stored in Exercitiu
    // as an integer.
    const QList<Step> steps = {
        {"SELECT * FROM Admin", "SELECT Pass FROM Admin", "parola"},
        {"UPDATE [Admin] SET [Admin].[User] = 'Ion', [Admin].[Pass] = 'nou'",
         "SELECT [User] || '/' || Pass FROM Admin", "Ion/nou"},
        {"INSERT INTO Societati (Societate, Exercitiu, ModalitateCalcul) Values ('ALFA', 2004, "
         "'FIFO')",
         "SELECT count(*) FROM Societati", 1},
        {"INSERT INTO Societati (Societate, Exercitiu, ModalitateCalcul) Values ('ALFA', '2005', "
         "'LIFO')",
         "SELECT typeof(Exercitiu) FROM Societati WHERE ModalitateCalcul = 'LIFO'", "integer"},
        {"SELECT Societate, Exercitiu FROM Societati", "SELECT max(Exercitiu) FROM Societati",
         2005},
        {"SELECT Id FROM SOCIETATI  WHERE Societate = 'alfa' AND Exercitiu = 2004",
         "SELECT Id FROM SOCIETATI  WHERE Societate = 'alfa' AND Exercitiu = 2004", 1},
        {"INSERT INTO [Useri] ([Username] , [Password], [Grupa], [IdSocietate], Nume, Prenume, "
         "Cnp) VALUES ('ana', 'x', 'Administrator', 1,'Pop','Ana','2800101')",
         "SELECT count(*) FROM Useri", 1},
        {"SELECT Useri.Id, Useri.Username, Useri.Grupa,  Useri.IdSocietate FROM Useri , Societati "
         "WHERE Societati.Id = Useri.IdSocietate AND Societati.Societate = 'Alfa' AND Exercitiu = "
         "2004",
         "SELECT Useri.Username FROM Useri , Societati WHERE Societati.Id = Useri.IdSocietate AND "
         "Societati.Societate = 'Alfa' AND Exercitiu = 2004",
         "ana"},
        {"UPDATE [Useri] SET [Useri].[UserName] = 'ana2', [Useri].[Password] = 'y', "
         "[Useri].[Grupa] = 'Administrator' , Nume='Pop', Prenume='Ana', Cnp='1' WHERE "
         "[Useri].[Id] = 1",
         "SELECT Username || Password || Cnp FROM Useri", "ana2y1"},
        {"select count(*) from [Useri] WHERE [Useri].[Id] <> 2 AND [Useri].[UserName] = 'ANA2' "
         "AND [Useri].[IdSocietate]=1",
         "select count(*) from [Useri] WHERE [Useri].[Id] <> 2 AND [Useri].[UserName] = 'ANA2' "
         "AND [Useri].[IdSocietate]=1",
         1},
        {"select nume, prenume, cnp from useri where id=1 and username='ana2'",
         "select prenume from useri where id=1 and username='ana2'", "Ana"},
        {"INSERT INTO GrupeUseri (Grupa) VALUES ('Vanzari')", "SELECT count(*) FROM GrupeUseri", 2},
        {"INSERT INTO Drepturi (Grupa, Nume, Numar, A, M, S, V, Buton)    SELECT 'Vanzari', Nume, "
         "Numar, A, M, S, V, Buton FROM Drepturi WHERE Grupa = 'Administrator'",
         "SELECT count(*) FROM Drepturi WHERE Grupa = 'Vanzari'", 2},
        {"UPDATE GrupeUseri SET  Grupa = 'Vânzări' WHERE  Grupa = 'Vanzari' ",
         "SELECT count(*) FROM GrupeUseri WHERE Grupa = 'VÂNZĂRI'", 1},
        {"SELECT * FROM Drepturi WHERE Grupa = 'Vanzari'",
         "SELECT count(*) FROM Drepturi WHERE Grupa = 'vanzari'", 2},
        {"INSERT INTO [Useri] ([Username] , [Password], [Grupa], [IdSocietate], Nume, Prenume, "
         "Cnp) VALUES ('ion', 'x', 'Vânzări', 1,'','','')",
         "SELECT count(*) FROM Useri", 2},
        {"DELETE FROM GrupeUseri WHERE Grupa = 'vânzări'", "SELECT count(*) FROM Useri", 1},
        {"DELETE FROM Useri Where (Id = 1)", "SELECT count(*) FROM Useri", 0},
        {"INSERT INTO Conf (Fisier1 , Fisier2) VALUES ('C:\\' , 'C:\\')",
         "SELECT Fisier2 FROM Conf", "C:\\"},
        {"UPDATE [Conf] SET [Conf].[Fisier1]= '/date', [Conf].[Fisier2] = '/log'",
         "SELECT Fisier1 || Fisier2 FROM Conf", "/date/log"},
        {"SELECT * FROM Conf", "SELECT count(*) FROM Conf", 1},
        {"DELETE FROM Societati WHERE Societate = 'ALFA' AND Exercitiu = 2005",
         "SELECT count(*) FROM Societati", 1},
    };
    auto s = sa("AdmVirel");
    for (const Step& step : steps) {
        s->execute(QString::fromUtf8(step.statement));
        const QVariant actual = scalar(*s, QString::fromUtf8(step.check));
        // Comparing as text lets an int expected value such as 1 match the qlonglong the server
        // returns. A null result becomes an empty string.
        if (actual.toString() != step.expected.toString())
            QFAIL(qPrintable(QStringLiteral("%1\n  gave %2, expected %3")
                                 .arg(QString::fromUtf8(step.statement), actual.toString(),
                                      step.expected.toString())));
    }
    // Values of every kind come back typed; a client's values are bound, not pasted.
    const Outcome out = s->execute("SELECT ?, ?, ?, ?, @n, :n",
                                   {42, 1.5, QDateTime(QDate(2005, 1, 1), QTime(0, 0)), QVariant()},
                                   {{"n", "it's"}});
    // The integer comes back as qlonglong, the QDateTime as the text "2005-01-01 00:00:00.000" and
    // the null as a null QVariant. The apostrophe in "it's" survives unchanged.
    QCOMPARE(out.resultSets[0].rows[0], QVariantList({qlonglong(42), 1.5, "2005-01-01 00:00:00.000",
                                                      QVariant(), "it's", "it's"}));
    const Outcome insert =
        s->execute("INSERT INTO Societati (Societate, Exercitiu) VALUES (?, ?)", {"BETA", 2010});
    QCOMPARE(insert.rowsAffected, 1);
    // lastInsertId must equal the IDENTITY value of the new row. The lookup by 'beta' finds 'BETA'
    // because text comparisons ignore case.
    QCOMPARE(insert.lastInsertId, scalar(*s, "SELECT Id FROM Societati WHERE Societate = 'beta'"));
}

void TestSession::errors_data() {
    QTest::addColumn<QString>("statement");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown table")
        << "SELECT * FROM Nimic" << 208 << "Invalid object name 'Nimic'.";
    QTest::newRow("unknown column")
        << "SELECT [Nimic] FROM Conf" << 207 << "Invalid column name 'Nimic'.";
    // 'administrator' collides with the seeded 'Administrator' only because keys compare without
    // case. The constraint name in the message is one the schema never declared.
    QTest::newRow("duplicate key") << "INSERT INTO GrupeUseri VALUES ('administrator')" << 2627
                                   << "Violation of PRIMARY KEY constraint 'PK_GrupeUseri'. Cannot "
                                      "insert duplicate key in object 'GrupeUseri'.";
    // The first insert of the batch succeeds; the second differs from it only in case and breaks
    // IX_Societati.
    QTest::newRow("duplicate in a unique index")
        << "INSERT INTO Societati (Societate, Exercitiu) VALUES ('X', 1); INSERT INTO Societati "
           "(Societate, Exercitiu) VALUES ('x', 1)"
        << 2601
        << "Cannot insert duplicate key row in object 'Societati' with unique index "
           "'IX_Societati'.";
    // Exercitiu is NOT NULL and is left out, so the insert fails with 515.
    QTest::newRow("null into a required column")
        << "INSERT INTO Societati (Societate) VALUES ('Y')" << 515 << "";
    QTest::newRow("unknown database") << "USE [Nimic]" << 911 << "";
    QTest::newRow("drop unknown database") << "DROP DATABASE [Nimic]" << 3701 << "";
    QTest::newRow("create existing database")
        << "CREATE DATABASE [admvirel]" << 1801 << "Database 'admvirel' already exists.";
    QTest::newRow("unknown procedure")
        << "EXEC Nimic 1" << 2812 << "Could not find stored procedure 'Nimic'.";
    // A batch that is a single bare word is run as a call to a procedure of that name.
    QTest::newRow("a bare word is a procedure call") << "Nimic" << 2812 << "";
    QTest::newRow("commit without begin") << "COMMIT" << 3902 << "";
    QTest::newRow("unsupported statement") << "DECLARE c CURSOR FOR SELECT 1" << 50000
                                           << "DECLARE CURSOR is not supported by this server.";
    // A USE at the start of a batch ends at its line end; the SELECT on the next line still runs
    // and raises 245.
    QTest::newRow("USE then a statement on the next line")
        << "USE [AdmVirel]\nSELECT 1 + 'x'" << 245 << "";
    // 5000 nested parentheses on each side: the parser gives up with 50000 instead of a syntax
    // error.
    QTest::newRow("nesting too deep for the parser")
        << "SELECT " + QString(5000, u'(') + "1" + QString(5000, u')') << 50000 << "";
    QTest::newRow("unsupported SET") << "SET DATEFORMAT dmy" << 50000 << "";
    QTest::newRow("syntax") << "SELECT FROM WHERE" << 170 << "";
    QTest::newRow("undeclared variable") << "SELECT @x" << 137 << "Must declare the variable '@x'.";
    QTest::newRow("missing positional value") << "SELECT ?" << 8178 << "";
    // A registry write to another value name is rejected with 50000, unlike the LoginMode writes
    // in logins and roles.
    QTest::newRow("regwrite of another value")
        << "xp_instance_regwrite N'HKEY_LOCAL_MACHINE', N'Software\\X', N'AuditLevel', REG_DWORD, "
           "3"
        << 50000 << "";
}

void TestSession::errors() {
    QFETCH(QString, statement);
    QFETCH(int, expected);
    QFETCH(QString, message);
    // A fresh session per row, in the administration database that consoleStatements left behind.
    auto s = sa("AdmVirel");
    try {
        s->execute(statement);
        QFAIL("no error");
    } catch (const SqlError& e) {
        QCOMPARE(e.number(), expected);
        // An empty message column means only the error number is checked.
        if (!message.isEmpty())
            QCOMPARE(e.message(), message);
    }
    // Whatever the error, the session is left without an open transaction.
    QVERIFY(!s->inTransaction());
}

void TestSession::threePartNames() {
    instance_->exec("CREATE DATABASE [Beta_2004]");
    instance_->exec("CREATE TABLE An (An int)", "Beta_2004");
    auto s = sa("AdmVirel");
    // A session in AdmVirel writes to another database by its full database.dbo.table name.
    s->execute("INSERT INTO [Beta_2004].dbo.An (An) VALUES ( 2004)");
    // The lower-case database name and the empty schema part ".." reach the same table.
    QCOMPARE(scalar(*s, "SELECT An FROM beta_2004..An"), QVariant(qlonglong(2004)));
    // A cross join of the one An row with Conf. The count is 1 only because consoleStatements left
    // exactly one Conf row.
    QCOMPARE(scalar(*s, "SELECT count(*) FROM [Beta_2004].[dbo].[An] a, Conf c"),
             QVariant(qlonglong(1)));
    // master's sysdatabases lists the new database, matched by name without case.
    QCOMPARE(scalar(*s, "SELECT count(*) FROM master.dbo.sysdatabases WHERE name = 'beta_2004'"),
             QVariant(qlonglong(1)));
    // Naming a database does not keep it in use once the batch is over.
    instance_->exec("DROP DATABASE [Beta_2004]");
    // The same session now gets 911, the number USE gives for an unknown database in errors.
    QCOMPARE(failure([&] { s->execute("SELECT * FROM Beta_2004.dbo.An"); }), 911);
}

void TestSession::transactions() {
    auto s = sa("AdmVirel");
    s->execute("CREATE TABLE T1 (a int PRIMARY KEY)");
    s->execute("BEGIN TRAN");
    s->execute("INSERT INTO T1 VALUES (1)");
    QVERIFY(s->inTransaction());
    s->execute("ROLLBACK");
    QCOMPARE(scalar(*s, "SELECT count(*) FROM T1"), QVariant(qlonglong(0)));
    // A failed statement inside a transaction leaves it open with the earlier work.
    s->execute("BEGIN TRANSACTION");
    s->execute("INSERT INTO T1 VALUES (1)");
    // The duplicate key fails with 2627, yet the transaction and the first insert stay.
    QCOMPARE(failure([&] { s->execute("INSERT INTO T1 VALUES (1)"); }), 2627);
    QVERIFY(s->inTransaction());
    s->execute("BEGIN TRAN; INSERT INTO T1 VALUES (2); COMMIT");
    QVERIFY(s->inTransaction()); // the inner COMMIT only closes the inner BEGIN
    // A second session opened before the outer COMMIT, used afterwards to see only committed rows.
    auto other = sa("AdmVirel");
    s->execute("COMMIT TRANSACTION");
    QVERIFY(!s->inTransaction());
    // 2 is the row with value 1 plus the row with value 2 from the nested batch, both committed by
    // the outer COMMIT.
    QCOMPARE(scalar(*other, "SELECT count(*) FROM T1"), QVariant(qlonglong(2)));
    // ROLLBACK with nothing open gives 3903; COMMIT with nothing open gives 3902 in errors.
    QCOMPARE(failure([&] { s->execute("ROLLBACK"); }), 3903);
    // Another database named inside a transaction batch is attached before the batch starts.
    instance_->exec("CREATE DATABASE [Eta]");
    instance_->exec("CREATE TABLE T2 (a int)", "Eta");
    // The ROLLBACK undoes the write to Eta as well as the one to T1, so Eta..T2 stays empty.
    s->execute("BEGIN TRAN; INSERT INTO Eta.dbo.T2 VALUES (1); INSERT INTO T1 VALUES (3); "
               "ROLLBACK");
    QCOMPARE(scalar(*s, "SELECT count(*) FROM Eta..T2"), QVariant(qlonglong(0)));
    s->execute("BEGIN TRAN; INSERT INTO Eta.dbo.T2 VALUES (1); INSERT INTO T1 VALUES (3); COMMIT");
    // Read through the other session, so the Eta write is visible only because the transaction
    // committed.
    QCOMPARE(scalar(*other, "SELECT count(*) FROM Eta..T2"), QVariant(qlonglong(1)));
    instance_->exec("DROP DATABASE [Eta]");
}

void TestSession::createAndDropFiles() {
    // Two separate folders of the instance, so the data and log files land in different places.
    const QString data = instance_->folder("date"), log = instance_->folder("log");
    const QString create = QStringLiteral(
        "CREATE DATABASE [Gama_2005] ON PRIMARY (NAME = Gama_2005_dat, FILENAME = N'%1/Gama.mdf') "
        "LOG ON (NAME = Gama_2005_log, FILENAME = N'%2/Gama.ldf')");
    // %1 is the data folder and %2 the log folder.
    instance_->exec(create.arg(data, log));
    QVERIFY(QFile::exists(data + "/Gama.mdf"));
    QVERIFY(QFile::exists(log + "/Gama.ldf"));
    // sysdatabases keeps both paths exactly as given. The name is matched in upper case, so the
    // lookup ignores case.
    QCOMPARE(instance_->rows("SELECT filename, logfilename FROM master..sysdatabases WHERE name = "
                             "'GAMA_2005'"),
             QList<QVariantList>({{data + "/Gama.mdf", log + "/Gama.ldf"}}));
    // Data and log files of another database are never overwritten.
    QCOMPARE(
        failure([&] { sa()->execute(create.arg(data, log).replace("[Gama_2005]", "[Delta]")); }),
        5170);
    // A data file in a folder that does not exist fails with 5105.
    QCOMPARE(failure([&] {
                 sa()->execute("CREATE DATABASE [Delta] ON PRIMARY (NAME = d, FILENAME "
                               "= N'/nu/exista/d.mdf')");
             }),
             5105);
    // Dropping the database deletes both of its files and removes it from the instance's list.
    instance_->exec("DROP DATABASE [gama_2005]");
    QVERIFY(!QFile::exists(data + "/Gama.mdf"));
    QVERIFY(!QFile::exists(log + "/Gama.ldf"));
    QVERIFY(!instance_->databases().contains("Gama_2005"));
}

void TestSession::inUse() {
    instance_->exec("CREATE DATABASE [Epsilon]");
    // Starts in master and then switches, so the session holds Epsilon as its current database.
    auto user = sa("master");
    user->execute("USE [Epsilon]");
    // Any other session's DROP is refused with 3702 while Epsilon is some session's current
    // database.
    QCOMPARE(failure([&] { sa()->execute("DROP DATABASE [Epsilon]"); }), 3702);
    // A session cannot drop its own current database either.
    QCOMPARE(failure([&] { user->execute("DROP DATABASE [Epsilon]"); }), 3702);
    // Switching back to master releases Epsilon, so the following drop succeeds.
    user->execute("USE master");
    instance_->exec("DROP DATABASE [Epsilon]");
}

void TestSession::procedures() {
    instance_->exec("CREATE DATABASE [Zeta_2005]");
    auto s = sa("Zeta_2005");
    s->execute("CREATE TABLE An (An int, Data datetime)");
    s->execute("INSERT INTO An (An) VALUES (2004)");
    // CloseY sets both columns of every An row, then selects them, so each call returns one result
    // set with the values just passed.
    s->execute("CREATE PROCEDURE CloseY @an int, @DataDoc datetime AS\n"
               "UPDATE An SET An = @an, Data = @DataDoc;\n"
               "SELECT An, Data FROM An");
    // The name ends with a blank inside the brackets. The body groups dbstat rows by name and
    // leaves out names starting with sqlite.
    s->execute("CREATE PROCEDURE [sp_check_all_object_space ] AS SELECT name AS [Nume Tabel], "
               "count(*) FROM dbstat WHERE name NOT LIKE 'sqlite%' GROUP BY name");

    struct Call {
        QString statement;
        QVariantList positional;
        QVariantMap named;
        QVariantList row;
    };
    // There are three ways to call: positional placeholders; named arguments in the other order,
    // with the map keys written both with and without @ ("@a", "d"); and a bare procedure name
    // with literals. The string "2006" comes back as the integer 2006 because @an is int.
    const QList<Call> calls = {
        {"EXEC CloseY ?, ?",
         {2005, QDateTime(QDate(2005, 1, 1), QTime(0, 0))},
         {},
         {qlonglong(2005), "2005-01-01 00:00:00.000"}},
        {"EXEC CloseY @DataDoc = @d, @an = @a",
         {},
         {{"@a", "2006"}, {"d", QDateTime(QDate(2006, 1, 1), QTime(0, 0))}},
         {qlonglong(2006), "2006-01-01 00:00:00.000"}},
        {"CloseY 2007, '2007-01-01 00:00:00.000'",
         {},
         {},
         {qlonglong(2007), "2007-01-01 00:00:00.000"}},
    };
    for (const Call& c : calls) {
        const Outcome out = s->execute(c.statement, c.positional, c.named);
        // Every call must yield exactly one result set: the SELECT in CloseY's body.
        QCOMPARE(out.resultSets.size(), 1);
        QCOMPARE(out.resultSets[0].rows.value(0), c.row);
    }
    // The name is found with its trailing blank, and the engine's table statistics work.
    const Outcome stats = s->execute("EXEC [sp_check_all_object_space ]");
    QCOMPARE(stats.resultSets[0].columns.value(0), QString("Nume Tabel"));
    QVERIFY(stats.resultSets[0].rows.size() >= 1);
    // Leaving out @DataDoc, which has no default, gives 201.
    QCOMPARE(failure([&] { s->execute("EXEC CloseY 2008"); }), 201);
    // A third argument beyond the two parameters gives 8144.
    QCOMPARE(failure([&] { s->execute("EXEC CloseY 1, '2001-01-01', 3"); }), 8144);
    // The body is one unit: a failing statement undoes the ones before it.
    s->execute("CREATE PROCEDURE Partial @an int AS UPDATE An SET An = @an; SELECT * FROM Nimic");
    QCOMPARE(failure([&] { s->execute("EXEC Partial 1999"); }), 208);
    // An is still 2007 from the last CloseY call, so Partial's UPDATE was undone when its SELECT
    // failed.
    QCOMPARE(scalar(*s, "SELECT An FROM An"), QVariant(qlonglong(2007)));
    // sp_ procedures of master are found from any database.
    sa("master")->execute("CREATE PROCEDURE sp_ping AS SELECT 'pong'");
    QCOMPARE(scalar(*s, "EXEC sp_ping"), QVariant("pong"));
    QCOMPARE(failure([&] { s->execute("EXEC ping"); }), 2812);
}

void TestSession::maintenanceOnCurrentDatabase() {
    instance_->exec("CREATE DATABASE [Intretinere]");
    instance_->exec("CREATE DATABASE [Vecina]");
    // A neighbour database with its own table and index, used to show that the maintenance stays
    // in the current database.
    instance_->exec("CREATE TABLE T (a int); CREATE INDEX IX_T ON T (a); INSERT INTO T VALUES (1)",
                    "Vecina");
    auto s = sa("Intretinere");
    s->execute("CREATE TABLE Articole (Cod varchar(20) UNIQUE, Nume varchar(40)); "
               "CREATE INDEX IX_Nume ON Articole (Nume); INSERT INTO Articole VALUES ('A', 'x')");
    // Procedures whose bodies are the bare maintenance statements REINDEX and ANALYZE.
    s->execute("CREATE PROCEDURE sp_rebuild_all_indexes AS REINDEX");
    s->execute("CREATE PROCEDURE sp_update_all_statistcs AS ANALYZE");
    // The catalog (attached read-only) and another database are attached while they run.
    const QString others =
        "SELECT count(*) FROM master.dbo.sysdatabases; SELECT count(*) FROM Vecina..T; ";
    // The maintenance runs in five forms: through EXEC, by bare procedure name, as bare
    // statements, and inside an explicit transaction. Each must give 0.
    for (const char* call : {"EXEC sp_rebuild_all_indexes", "sp_update_all_statistcs", "REINDEX",
                             "ANALYZE", "BEGIN TRAN; EXEC sp_rebuild_all_indexes; COMMIT"})
        QCOMPARE(failure([&] { s->execute(others + call); }), 0);
    // ANALYZE filled the statistics table of the current database.
    QVERIFY(scalar(*s, "SELECT count(*) FROM sqlite_stat1").toInt() > 0);
    // Vecina got no statistics table, although the same batches had just read from it.
    QCOMPARE(
        scalar(*sa("Vecina"), "SELECT count(*) FROM sqlite_schema WHERE name = 'sqlite_stat1'"),
        QVariant(qlonglong(0)));
}

void TestSession::callProcedureStreams() {
    // A remote call binds arguments by name and position and hands back its rows, PRINT
    // messages, OUTPUT values and return status as they come.
    struct Recorder : ResultSink {
        QStringList events;
        // Only the first column's name and declared type are recorded.
        void resultSet(const QList<Column>& columns) override {
            events << "set " + columns.value(0).name + ":" + columns.value(0).type;
        }
        void row(const QVariantList& values) override { events << "row " + values[0].toString(); }
        void done(qint64, bool) override {}
        void message(const Message& m) override { events << "message " + m.text; }
        void returnStatus(int status) override { events << QString("return %1").arg(status); }
        void outputParameter(const QString& name, const QVariant& value) override {
            events << name + "=" + value.toString();
        }
    };
    instance_->exec("CREATE DATABASE [Apel]");
    auto s = sa("Apel");
    // @eticheta has a default and @r is OUTPUT. The body prints, sets @r, selects it and returns
    // 7.
    s->execute("CREATE PROCEDURE dubleaza @x int, @eticheta varchar(10) = 'x', @r int OUTPUT AS\n"
               "PRINT @eticheta\nSET @r = @x * 2\nSELECT @r AS rezultat\nRETURN 7");
    Recorder sink;
    // The first argument has an empty name, so it binds by position to @x = 21. @r is passed as
    // output with a null value, and @eticheta is bound by name to "nume".
    s->callProcedure("dbo.dubleaza",
                     {{"", 21, false}, {"@r", QVariant(), true}, {"@eticheta", "nume", false}},
                     sink);
    // The events come in order: the PRINT message, the result set, its row 42 (21 * 2), then the
    // output value and last the return status.
    QCOMPARE(sink.events,
             (QStringList{"message nume", "set rezultat:int", "row 42", "@r=42", "return 7"}));
    // Columns of a table carry their declared type, length and nullability.
    s->execute("CREATE TABLE c (a int NOT NULL, b varchar(12), d decimal(9, 2))");
    // Keeps the column list of the most recent result set and ignores the rows.
    struct Columns : ResultSink {
        QList<Column> seen;
        void resultSet(const QList<Column>& columns) override { seen = columns; }
        void row(const QVariantList&) override {}
        void done(qint64, bool) override {}
    } columns;
    s->execute("SELECT a, b, d FROM c", columns);
    QCOMPARE(columns.seen.size(), 3);
    // int comes back NOT NULL as declared. varchar keeps its length 12 and nullability, and
    // decimal keeps precision 9 and scale 2.
    QCOMPARE(columns.seen[0].type, QString("int"));
    QVERIFY(!columns.seen[0].nullable);
    QCOMPARE(columns.seen[1].type, QString("varchar"));
    QCOMPARE(columns.seen[1].length, 12);
    QVERIFY(columns.seen[1].nullable);
    QCOMPARE(columns.seen[2].precision, 9);
    QCOMPARE(columns.seen[2].scale, 2);
}

void TestSession::batchesAsWritten_data() {
    // Batches whose statements are separated by line ends only: the error each gives (0 for
    // none), then the rows of k and whether a transaction is left open.
    QTest::addColumn<QString>("batch");
    QTest::addColumn<int>("expected");
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("open");
    QTest::newRow("transaction over three lines")
        << "BEGIN TRAN\nINSERT INTO k VALUES (1)\nCOMMIT" << 0 << 1 << false;
    // The COMMIT fails with 3902 but the DELETE still runs. That empties k, and the batch reports
    // 3902.
    QTest::newRow("a failed COMMIT lets the next statement run")
        << "INSERT INTO k VALUES (1)\nCOMMIT\nDELETE FROM k" << 3902 << 0 << false;
    // The inner COMMIT only closes the inner level. The final ROLLBACK then undoes the insert as
    // well.
    QTest::newRow("ROLLBACK undoes every level")
        << "BEGIN TRAN\nBEGIN TRAN\nINSERT INTO k VALUES (1)\nCOMMIT\nROLLBACK" << 0 << 0 << false;
    // GO splits creation from the call. The endless self-call stops at the nesting limit with 217,
    // and nothing is left open.
    QTest::newRow("a procedure calling itself")
        << "CREATE PROCEDURE again AS EXEC again\nGO\nEXEC again" << 217 << 0 << false;
    // @n is passed on unchanged, so only the nesting limit (217) ends the recursion through the IF
    // and WHILE blocks.
    QTest::newRow("recursion through a statement nested in blocks")
        << "CREATE PROCEDURE again2 @n int AS IF @n > 0 BEGIN WHILE 1 = 1 BEGIN EXEC again2 "
           "@n BREAK END END\nGO\nEXEC again2 1"
        << 217 << 0 << false;
}

void TestSession::batchesAsWritten() {
    QFETCH(QString, batch);
    QFETCH(int, expected);
    QFETCH(int, rows);
    QFETCH(bool, open);
    // Drops any Randuri left by the previous row, so each row starts with an empty k.
    instance_->exec("IF DB_ID('Randuri') IS NOT NULL DROP DATABASE [Randuri]");
    instance_->exec("CREATE DATABASE [Randuri]");
    auto s = sa("Randuri");
    s->execute("CREATE TABLE k (a int)");
    QCOMPARE(failure([&] { s->execute(batch); }), expected);
    QCOMPARE(s->inTransaction(), open);
    // Counted through a second session, so only committed rows are seen.
    QCOMPARE(scalar(*sa("Randuri"), "SELECT count(*) FROM k"), QVariant(qlonglong(rows)));
    s.reset();
}

void TestSession::sessionEndRollsBack() {
    instance_->exec("CREATE DATABASE [Sfarsit]");
    instance_->exec("CREATE TABLE k (a int)", "Sfarsit");
    {
        auto s = sa("Sfarsit");
        // One batch that begins a transaction and inserts across a line end, with no COMMIT.
        s->execute("BEGIN TRAN\nINSERT INTO k VALUES (1)");
        QVERIFY(s->inTransaction());
    }
    // The session above was destroyed with its transaction open. A new session sees no rows, so
    // ending a session rolls back.
    QCOMPARE(scalar(*sa("Sfarsit"), "SELECT count(*) FROM k"), QVariant(qlonglong(0)));
}

void TestSession::cancelStopsTheBatch() {
    auto s = sa("master");
    int number = 0;
    // Runs the endless loop on s in another thread and stores the error number it ends with in
    // number, captured by reference.
    QThread* worker = QThread::create([&] {
        number =
            failure([&] { s->execute("DECLARE @i int SET @i = 0 WHILE 1 = 1 SET @i = @i + 1"); });
    });
    worker->start();
    // Waits 200 ms so the batch is running when cancel is called from the main thread.
    QTest::qWait(200);
    s->cancel();
    // Waits up to 10 seconds for the worker to return; a cancel that does not stop the loop fails
    // here.
    QVERIFY(worker->wait(10000));
    delete worker;
    QCOMPARE(number, 3617);
    // After a cancel the same session still runs statements.
    QCOMPARE(scalar(*s, "SELECT 1"), QVariant(qlonglong(1))); // the session goes on
}

// Generates main for a test without a GUI. The .moc include below is needed because the Q_OBJECT
// class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
