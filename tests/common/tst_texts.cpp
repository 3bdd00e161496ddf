// Statement texts, the relocation list and the provisioning texts: pure functions.
#include "common/provisioningtexts.h"
#include "common/servermanager.h"
#include <QTest>

using srv::Move;

// Every slot calls only free functions of srv and provisioning, with no server and no window, so
// none of them needs an application object.
class TstTexts : public QObject {
    Q_OBJECT
private slots:
    void parsesRelocationLists_data();
    void parsesRelocationLists();
    void refusesMalformedLists_data();
    void refusesMalformedLists();
    void relocationListRoundTrips();
    void statementTexts_data();
    void statementTexts();
    void provisioningListsForP();
    void provisioningTexts();
};

// Each row pairs a list text with the moves it must yield. Items are bracketed and separated by a
// bare comma, and they are read two at a time as logical name then path. An empty text yields no
// moves. Inside an item a comma is plain text and "]]" stands for one "]", so
// "[a]]b],[/x/[y]].mdf]" gives name "a]b" and path "/x/[y].mdf"; an opening bracket is never
// doubled.
void TstTexts::parsesRelocationLists_data() {
    QTest::addColumn<QString>("list");
    QTest::addColumn<QList<Move>>("moves");
    QTest::newRow("empty") << QString() << QList<Move>{};
    QTest::newRow("company")
        << "[Societate_Dat],[/d/ALFA_2004.mdf],[Societate_Log],[/l/ALFA_2004.ldf]"
        << QList<Move>{{"Societate_Dat", "/d/ALFA_2004.mdf"},
                       {"Societate_Log", "/l/ALFA_2004.ldf"}};
    QTest::newRow("commas inside brackets")
        << "[a,b],[/x/one,two.mdf]" << QList<Move>{{"a,b", "/x/one,two.mdf"}};
    QTest::newRow("doubled closing bracket")
        << "[a]]b],[/x/[y]].mdf]" << QList<Move>{{"a]b", "/x/[y].mdf"}};
    // A repeated name is not merged: the second move follows the first. A path with backslashes
    // and a blank passes through unchanged.
    QTest::newRow("name given twice keeps both, in order")
        << "[d],[C:\\Program Files\\x.mdf],[d],[/p/x.mdf]"
        << QList<Move>{{"d", "C:\\Program Files\\x.mdf"}, {"d", "/p/x.mdf"}};
    QTest::newRow("blanks kept") << "[ a ],[ b ]" << QList<Move>{{" a ", " b "}};
}

void TstTexts::parsesRelocationLists() {
    QFETCH(QString, list);
    QFETCH(QList<Move>, moves);
    QCOMPARE(srv::parseRelocationList(list), moves);
}

// Each text here must be rejected by throwing srv::ServerError, and the error's description must
// quote the whole text.
void TstTexts::refusesMalformedLists_data() {
    QTest::addColumn<QString>("list");
    QTest::newRow("odd count") << "[a],[b],[c]";
    QTest::newRow("no brackets") << "a,b";
    // Only a comma may follow a closing bracket; a blank before the comma is not skipped.
    QTest::newRow("text between items") << "[a] ,[b]";
    QTest::newRow("trailing comma") << "[a],[b],";
    QTest::newRow("unclosed") << "[a],[b";
    // The "]]" is read as an escaped bracket, so the second item never closes.
    QTest::newRow("unclosed after doubled bracket") << "[a],[b]]";
    QTest::newRow("text after last item") << "[a],[b]x";
}

// QFAIL is reached only when parsing returns normally, so accepting any of these rows fails that
// row with the message below.
void TstTexts::refusesMalformedLists() {
    QFETCH(QString, list);
    try {
        srv::parseRelocationList(list);
        QFAIL("a malformed list was accepted");
    } catch (const srv::ServerError& e) {
        QVERIFY2(e.description().contains(list), qPrintable(e.description()));
    }
}

// relocationList writes the same format. It brackets every name and path, doubles each "]", leaves
// "[" and commas alone, and joins the items with commas. Parsing its output therefore returns the
// original moves in their order.
void TstTexts::relocationListRoundTrips() {
    const QList<Move> moves{{"a]b", "/x,y/[z].mdf"}, {"c", "/l/c.ldf"}};
    QCOMPARE(srv::relocationList(moves), QStringLiteral("[a]]b],[/x,y/[z]].mdf],[c],[/l/c.ldf]"));
    QCOMPARE(srv::parseRelocationList(srv::relocationList(moves)), moves);
}

// The statements are built inside the data function, so each row already holds the produced text
// and statementTexts only compares. quoteName wraps in brackets and doubles only "]". quoteString
// adds the N prefix and doubles each single quote, so "O'Brien's" becomes N'O''Brien''s'.
void TstTexts::statementTexts_data() {
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QString>("expected");
    QTest::newRow("quoteName") << srv::quoteName("a]b[c") << "[a]]b[c]";
    QTest::newRow("quoteString") << srv::quoteString("O'Brien's") << "N'O''Brien''s'";
    QTest::newRow("backup") << srv::backupStatement("ALFA_2004", "/tmp/bsd")
                            << "BACKUP DATABASE [ALFA_2004] TO DISK = N'/tmp/bsd' WITH INIT";
    QTest::newRow("backup quotes") << srv::backupStatement("x]y", "/tmp/it's")
                                   << "BACKUP DATABASE [x]]y] TO DISK = N'/tmp/it''s' WITH INIT";
    // MOVE clauses keep the given order, joined by ", ", and REPLACE comes after them. WITH is
    // written only when there is a move or REPLACE, as the rows below show.
    QTest::newRow("restore moves in order, replace")
        << srv::restoreStatement("ALFA_2004", "/tmp/prototip",
                                 {{"Societate_Dat", "/d/A.mdf"}, {"Societate_Log", "/l/A.ldf"}},
                                 true)
        << "RESTORE DATABASE [ALFA_2004] FROM DISK = N'/tmp/prototip' WITH MOVE N'Societate_Dat' "
           "TO "
           "N'/d/A.mdf', MOVE N'Societate_Log' TO N'/l/A.ldf', REPLACE";
    QTest::newRow("restore without replace")
        << srv::restoreStatement("A", "/f", {{"x", "/y'z"}}, false)
        << "RESTORE DATABASE [A] FROM DISK = N'/f' WITH MOVE N'x' TO N'/y''z'";
    QTest::newRow("restore plain")
        << srv::restoreStatement("A", "/f", {}, false) << "RESTORE DATABASE [A] FROM DISK = N'/f'";
    QTest::newRow("restore replace only") << srv::restoreStatement("A", "/f", {}, true)
                                          << "RESTORE DATABASE [A] FROM DISK = N'/f' WITH REPLACE";
    // The data file goes under ON PRIMARY and the log file under LOG ON, each given as a quoted
    // logical name and file path.
    QTest::newRow("create")
        << srv::createDatabaseStatement("ALFA_2005", {"ALFA_2005_dat", "/d/ALFA_2005.mdf"},
                                        {"ALFA_2005_log", "/l/ALFA_2005.ldf"})
        << "CREATE DATABASE [ALFA_2005] ON PRIMARY (NAME = N'ALFA_2005_dat', FILENAME = "
           "N'/d/ALFA_2005.mdf') LOG ON (NAME = N'ALFA_2005_log', FILENAME = N'/l/ALFA_2005.ldf')";
    QTest::newRow("drop") << srv::dropDatabaseStatement("ALFA_2004") << "DROP DATABASE [ALFA_2004]";
    // The mode number is written unquoted as the last argument of the registry write.
    QTest::newRow("login mode")
        << srv::loginModeStatement(2)
        << "EXEC master..xp_instance_regwrite N'HKEY_LOCAL_MACHINE', "
           "N'Software\\Microsoft\\MSSQLServer\\MSSQLServer', N'LoginMode', REG_DWORD, 2";
}

void TstTexts::statementTexts() {
    QFETCH(QString, statement);
    QFETCH(QString, expected);
    QCOMPARE(statement, expected);
}

void TstTexts::provisioningListsForP() {
    const QString d = QStringLiteral("/srv/dbs/Lumeda");
    QCOMPARE(provisioning::adminRelocationList(d),
             QStringLiteral(
                 "[AdmVirel_dat],[C:\\Program Files\\Lumeda\\AdmVirel.mdf],[AdmVirel_dat],"
                 "[/srv/dbs/Lumeda/AdmVirel.mdf],[AdmVirel_log],[C:\\Program "
                 "Files\\Lumeda\\AdmVirel.ldf],[AdmVirel_log],[/srv/dbs/Lumeda/AdmVirel.ldf]"));
    QCOMPARE(provisioning::demoRelocationList(d),
             QStringLiteral("[societate_dat],[C:\\Program Files\\Microsoft SQL "
                            "Server\\MSSQL\\Data\\Test_2003.mdf],[societate_dat],[/srv/dbs/Lumeda/"
                            "Test_2003.mdf],[societate_log],[C:\\Program Files\\Microsoft SQL "
                            "Server\\MSSQL\\Data\\Test_2003.ldf],[societate_log],[/srv/dbs/Lumeda/"
                            "Test_2003.ldf]"));
    // Each logical file is moved twice and the move into the data folder comes last.
    const QList<Move> moves = srv::parseRelocationList(provisioning::demoRelocationList(d));
    QCOMPARE(moves.size(), 4);
    QCOMPARE(moves[1], (Move{"societate_dat", "/srv/dbs/Lumeda/Test_2003.mdf"}));
    QCOMPARE(moves[3], (Move{"societate_log", "/srv/dbs/Lumeda/Test_2003.ldf"}));
    // A "]" in the folder survives the list.
    const QString odd = QStringLiteral("/home/ana/[x] y]");
    // Only the second and fourth moves carry the folder. A path starting with the folder plus "/"
    // shows the folder was not cut at either of its brackets.
    for (const QString& list :
         {provisioning::adminRelocationList(odd), provisioning::demoRelocationList(odd)}) {
        const QList<Move> parsed = srv::parseRelocationList(list);
        QCOMPARE(parsed.size(), 4);
        QVERIFY(parsed[1].path.startsWith(odd + "/"));
        QVERIFY(parsed[3].path.startsWith(odd + "/"));
    }
    const QString p = QStringLiteral("/opt/Zaverud");
    // Each backup path is the given folder, a slash and a fixed file name, with no extension
    // added.
    QCOMPARE(provisioning::adminBackupPath(p), QStringLiteral("/opt/Zaverud/AdmVirel"));
    QCOMPARE(provisioning::demoBackupPath(p), QStringLiteral("/opt/Zaverud/Demo"));
}

// Texts are compared exactly, so the "\r\n" breaks and every blank must stay as written. The login
// statements come in a fixed order: the login first, then eight server roles, then database
// access, then db_owner.
void TstTexts::provisioningTexts() {
    QCOMPARE(provisioning::loginStatements(),
             (QStringList{"exec sp_addlogin 'Virel', 't36ZN+dL48rsxwq2bV:', 'master'",
                          "exec sp_addsrvrolemember 'Virel', sysadmin",
                          "exec sp_addsrvrolemember 'Virel', securityadmin",
                          "exec sp_addsrvrolemember 'Virel', serveradmin",
                          "exec sp_addsrvrolemember 'Virel', setupadmin",
                          "exec sp_addsrvrolemember 'Virel', processadmin",
                          "exec sp_addsrvrolemember 'Virel', diskadmin",
                          "exec sp_addsrvrolemember 'Virel', dbcreator",
                          "exec sp_addsrvrolemember 'Virel', bulkadmin",
                          "exec sp_grantdbaccess 'Virel' ",
                          "exec sp_addrolemember 'db_owner', 'Virel'"}));
    QCOMPARE(provisioning::configuringServerText(),
             QStringLiteral("Configurare server baze de date.\r\nVa rugam asteptati..."));
    QCOMPARE(provisioning::demoDatabaseText(),
             QStringLiteral("Configurare baza de date demonstrativa.\r\nVa rugam asteptati...\r\n"
                            "Utilizator: a\r\nParola: b"));
    QCOMPARE(provisioning::restartText(),
             QStringLiteral("Operatiune Completa.\r\nDaca sistemul Dvs. de operare este Windows "
                            "98/Windows Me,\r\n se recomanda restartarea calculatorului!"));
    // loginErrorText joins "Error: ", the number, a blank and the server message, without adding a
    // line break.
    QCOMPARE(provisioning::loginErrorText(3201, "Cannot open backup device '/p/AdmVirel'."),
             QStringLiteral("Error: 3201 Cannot open backup device '/p/AdmVirel'."));
}

// QTEST_APPLESS_MAIN runs the slots without an application object, which these pure functions do
// not need.
QTEST_APPLESS_MAIN(TstTexts)
#include "tst_texts.moc"
