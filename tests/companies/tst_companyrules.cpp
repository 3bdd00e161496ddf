// The company rules that need no server: names and files of a company database, the entry
// and duplicate checks, the texts and statements the commands send, the file dialogs and the
// statistics grid.
#include "common/servermanager.h"
#include "console/companies/companybackup.h"
#include "console/companies/companycreation.h"
#include "console/companies/companydeletion.h"
#include "console/companies/companyentry.h"
#include "console/companies/companymaintenance.h"
#include "console/companies/companynaming.h"
#include "console/companies/companyreopen.h"
#include <QtTest>

using namespace companies;

// Every check calls a free function with fixed inputs, so no fixture or server is needed. Each
// _data table feeds the slot of the same name, which fetches the row and compares.
class TestCompanyRules : public QObject {
    Q_OBJECT
private slots:
    void naming_data();
    void naming();
    void entryCheck_data();
    void entryCheck();
    void plainFileName_data();
    void plainFileName();
    void duplicate_data();
    void duplicate();
    void confirmation();
    void statements_data();
    void statements();
    void closeYParameters_data();
    void closeYParameters();
    void fileRequests();
    void maintenanceProcedures_data();
    void maintenanceProcedures();
    void statWidths_data();
    void statWidths();
};

// The database name is name_year. Its data file is the .mdf and its log file the .ldf in the
// matching folder, with blanks in a folder kept as they are. The relocation list gives four
// bracketed items in the order logical data name, data path, logical log name, log path.
void TestCompanyRules::naming_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("year");
    QTest::addColumn<QString>("dataFolder");
    QTest::addColumn<QString>("logFolder");
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("dataFile");
    QTest::addColumn<QString>("logFile");
    QTest::addColumn<QString>("relocation");
    QTest::newRow("two folders")
        << "ALFA"
        << "2004"
        << "/d/Date"
        << "/e/Log"
        << "ALFA_2004"
        << "/d/Date/ALFA_2004.mdf"
        << "/e/Log/ALFA_2004.ldf"
        << "[Societate_Dat],[/d/Date/ALFA_2004.mdf],[Societate_Log],[/e/Log/ALFA_2004.ldf]";
    QTest::newRow("one folder, blank in it")
        << "Beta"
        << "2100"
        << "/srv/date firma"
        << "/srv/date firma"
        << "Beta_2100"
        << "/srv/date firma/Beta_2100.mdf"
        << "/srv/date firma/Beta_2100.ldf"
        << "[Societate_Dat],[/srv/date firma/Beta_2100.mdf],[Societate_Log],[/srv/date "
           "firma/Beta_2100.ldf]";
    // A bracket in a folder must not end the bracketed path early.
    QTest::newRow("bracket in folder")
        << "G"
        << "2005"
        << "/x]y"
        << "/l"
        << "G_2005"
        << "/x]y/G_2005.mdf"
        << "/l/G_2005.ldf"
        << "[Societate_Dat],[/x]]y/G_2005.mdf],[Societate_Log],[/l/G_2005.ldf]";
}

void TestCompanyRules::naming() {
    QFETCH(QString, name);
    QFETCH(QString, year);
    QFETCH(QString, dataFolder);
    QFETCH(QString, logFolder);
    QFETCH(QString, database);
    QFETCH(QString, dataFile);
    QFETCH(QString, logFile);
    QFETCH(QString, relocation);
    QCOMPARE(databaseName(name, year), database);
    QCOMPARE(dataFilePath(dataFolder, database), dataFile);
    QCOMPARE(logFilePath(logFolder, database), logFile);
    const QString list = relocationList(dataFolder, logFolder, database);
    QCOMPARE(list, relocation);
    // Parsing the list back must give the plain paths. This means a ']' doubled to ']]' inside
    // brackets is undone by srv::parseRelocationList, with LogicalData and LogicalLog as the
    // logical names.
    const QList<srv::Move> moves{{LogicalData, dataFile}, {LogicalLog, logFile}};
    QCOMPARE(srv::parseRelocationList(list), moves);
}

// Name and year are trimmed first. The year must be unsigned digits in 1999..2100 inclusive, as
// the 1998/1999 and 2100/2101 rows show. "02004" is accepted as 2004, while "+2004" and a value
// too large for a number are refused. The checked fields of refused rows are placeholders that
// entryCheck never reads.
void TestCompanyRules::entryCheck_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("year");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("checkedName");
    QTest::addColumn<int>("checkedYear");
    QTest::newRow("plain") << "ALFA"
                           << "2004" << true << "ALFA" << 2004;
    QTest::newRow("blanks around") << "  ALFA "
                                   << " 2004 " << true << "ALFA" << 2004;
    QTest::newRow("blank name") << "   "
                                << "2004" << false << "" << 0;
    QTest::newRow("empty name") << ""
                                << "2004" << false << "" << 0;
    QTest::newRow("1998") << "ALFA"
                          << "1998" << false << "" << 0;
    QTest::newRow("1999") << "ALFA"
                          << "1999" << true << "ALFA" << 1999;
    QTest::newRow("2100") << "ALFA"
                          << "2100" << true << "ALFA" << 2100;
    QTest::newRow("2101") << "ALFA"
                          << "2101" << false << "" << 0;
    QTest::newRow("empty year") << "ALFA"
                                << "" << false << "" << 0;
    QTest::newRow("letter in year") << "ALFA"
                                    << "20a4" << false << "" << 0;
    QTest::newRow("sign") << "ALFA"
                          << "+2004" << false << "" << 0;
    QTest::newRow("too long for a number") << "ALFA"
                                           << "99999999999" << false << "" << 0;
    QTest::newRow("leading zero") << "ALFA"
                                  << "02004" << true << "ALFA" << 2004;
}

void TestCompanyRules::entryCheck() {
    QFETCH(QString, name);
    QFETCH(QString, year);
    QFETCH(bool, accepted);
    QFETCH(QString, checkedName);
    QFETCH(int, checkedYear);
    const std::optional<Entry> entry = checkEntry(name, year);
    QCOMPARE(entry.has_value(), accepted);
    // The name and year are compared only for accepted entries.
    if (entry) {
        QCOMPARE(entry->name, checkedName);
        QCOMPARE(entry->year, checkedYear);
    }
}

// Punctuation, dots at either end and non-ASCII letters are accepted. Any '/' or '\', a name made
// only of dots, control characters including NUL, and 90 euro signs (270 bytes in UTF-8, before
// the year is added) are refused.
void TestCompanyRules::plainFileName_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("plain");
    QTest::newRow("letters, digits, punctuation") << "ALFA-2 (SRL)." << true;
    QTest::newRow("dots around a name") << "..ALFA.." << true;
    QTest::newRow("non-ASCII letters") << QString::fromUtf8("Şoimuşul") << true;
    QTest::newRow("up to the parent") << "../Evil" << false;
    QTest::newRow("separator inside") << "a/b" << false;
    QTest::newRow("other platform's separator") << "a\\b" << false;
    QTest::newRow("one dot") << "." << false;
    QTest::newRow("two dots") << ".." << false;
    QTest::newRow("dots only") << "....." << false;
    QTest::newRow("control character") << QStringLiteral("a\tb") << false;
    // The NUL is inserted after construction so the string holds it inside, between 'a' and 'b'.
    QTest::newRow("NUL") << QString(QStringLiteral("ab")).insert(1, QChar(0)) << false;
    QTest::newRow("too long for a file name") << QString(90, QChar(0x20AC)) << false;
}

void TestCompanyRules::plainFileName() {
    QFETCH(QString, name);
    QFETCH(bool, plain);
    // The year is fixed at 2004, so only the name decides the outcome.
    QCOMPARE(makesPlainFileName(name, 2004), plain);
}

// A match ignores letter case and blanks around the listed name (" Abc "). The year is compared as
// a number, since "02004" matches "2004". The third row puts the matching pair last, so the whole
// list must be scanned.
void TestCompanyRules::duplicate_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("year");
    QTest::addColumn<QStringList>("listed"); // name, year, name, year, ...
    QTest::addColumn<bool>("duplicate");
    QTest::newRow("other letter case") << "abc"
                                       << "2004" << QStringList{"ABC", "2004"} << true;
    QTest::newRow("other year") << "abc"
                                << "2004" << QStringList{"ABC", "2005"} << false;
    QTest::newRow("last of several rows")
        << "abc"
        << "2004" << QStringList{"Test", "2003", "ABC", "2005", " Abc ", "2004"} << true;
    QTest::newRow("other name") << "abcd"
                                << "2004" << QStringList{"ABC", "2004"} << false;
    QTest::newRow("empty list") << "abc"
                                << "2004" << QStringList{} << false;
    QTest::newRow("year written with a zero") << "abc"
                                              << "02004" << QStringList{"ABC", "2004"} << true;
}

void TestCompanyRules::duplicate() {
    QFETCH(QString, name);
    QFETCH(QString, year);
    QFETCH(QStringList, listed);
    QFETCH(bool, duplicate);
    QList<ListedCompany> rows;
    // listed holds flattened name/year pairs. The i + 1 < size test drops an unpaired last element
    // instead of reading past the end.
    for (int i = 0; i + 1 < listed.size(); i += 2)
        rows.append({listed[i], listed[i + 1]});
    const std::optional<Entry> entry = checkEntry(name, year);
    // The entry goes through checkEntry first, so isDuplicate always gets a trimmed name and an
    // integer year; every data row here must be accepted.
    QVERIFY(entry);
    QCOMPARE(isDuplicate(*entry, rows), duplicate);
}

void TestCompanyRules::confirmation() {
    // The texts are matched exactly, including the CRLF line breaks, doubled spaces and the
    // leading blank of " ALFA", which confirmationText keeps as given.
    QCOMPARE(confirmationText(" ALFA", 2004, "LIFO", "/d/Date", "/e/Log"),
             QStringLiteral("Doriti sa creati societatea :\r\n ALFA\r\npentru exercitiu financiar "
                            ":2004\r\nMod de calcul al gestiunii : \r\nLIFO\r\nLocatie Fisire : "
                            "\r\n/d/Date\r\n/e/Log"));
    QCOMPARE(reopenConfirmation("ALFA"), QStringLiteral("Doriti Redeschiderea  Societatii ALFA ?"));
    QCOMPARE(deletionWarning("ABC"),
             QStringLiteral("Aceasta operatie duce la pierderea definitiva a datelor!  \r\ndin "
                            "societatea  ABC\r\n Continuati? "));
}

// Every single quote inside a literal is doubled. registerStatement writes the year bare, while
// reopenRegisterStatement quotes it as '2005'. deleteStatement takes the year as text and puts it
// in unquoted. yearStatement brackets the database name and puts a blank before the year.
// CloseYStatement has two positional '?' parameters to bind when it runs.
void TestCompanyRules::statements_data() {
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QString>("expected");
    QTest::newRow("register new")
        << registerStatement("ALFA", 2004, "FIFO")
        << "INSERT INTO Societati (Societate, Exercitiu, ModalitateCalcul) Values ('ALFA', 2004, "
           "'FIFO')";
    QTest::newRow("register new, quotes doubled")
        << registerStatement("O'Neil", 2004, "x'y")
        << "INSERT INTO Societati (Societate, Exercitiu, ModalitateCalcul) Values ('O''Neil', "
           "2004, 'x''y')";
    QTest::newRow("year of the new database")
        << yearStatement("ALFA_2004", 2004) << "INSERT INTO [ALFA_2004].dbo.An (An) VALUES ( 2004)";
    QTest::newRow("register re-opened")
        << reopenRegisterStatement("ALFA", 2005, "CUMP")
        << "INSERT INTO Societati (Societate, Exercitiu, ModalitateCalcul) Values ('ALFA', "
           "'2005', 'CUMP')";
    QTest::newRow("register re-opened, quotes doubled")
        << reopenRegisterStatement("A'B", 2005, "CUMP")
        << "INSERT INTO Societati (Societate, Exercitiu, ModalitateCalcul) Values ('A''B', "
           "'2005', 'CUMP')";
    QTest::newRow("delete") << deleteStatement("ABC", "2003")
                            << "DELETE FROM Societati WHERE Societate = 'ABC' AND Exercitiu = 2003";
    QTest::newRow("delete, quotes doubled")
        << deleteStatement("A'B", "2003")
        << "DELETE FROM Societati WHERE Societate = 'A''B' AND Exercitiu = 2003";
    QTest::newRow("year closing") << CloseYStatement << "EXEC CloseY @an = ?, @DataDoc = ?";
}

void TestCompanyRules::statements() {
    QFETCH(QString, statement);
    QFETCH(QString, expected);
    QCOMPARE(statement, expected);
}

void TestCompanyRules::closeYParameters_data() {
    QTest::addColumn<QString>("yearText");
    QTest::addColumn<int>("an");
    QTest::addColumn<QDateTime>("dataDoc");
    QTest::newRow("2005") << "2005" << 2005 << QDateTime(QDate(2005, 1, 1), QTime(0, 0));
    QTest::newRow("blanks") << " 2100 " << 2100 << QDateTime(QDate(2100, 1, 1), QTime(0, 0));
}

// The year text goes through checkEntry, so " 2100 " arrives as 2100. closeYDate gives midnight of
// 1 January of that year, and the separate time check also pins milliseconds to zero. The target's
// logical names are its database name plus "_dat" and "_log".
void TestCompanyRules::closeYParameters() {
    QFETCH(QString, yearText);
    QFETCH(int, an);
    QFETCH(QDateTime, dataDoc);
    const std::optional<Entry> entry = checkEntry("ALFA", yearText);
    QVERIFY(entry);
    QCOMPARE(entry->year, an);
    QCOMPARE(closeYDate(entry->year), dataDoc);
    QCOMPARE(closeYDate(entry->year).time(), QTime(0, 0, 0, 0));
    const NewCompany target{"ALFA", entry->year, "FIFO", "/d", "/l"};
    QCOMPARE(target.database(), "ALFA_" + QString::number(an));
    QCOMPARE(targetDataLogicalName(target.database()), target.database() + "_dat");
    QCOMPARE(targetLogLogicalName(target.database()), target.database() + "_log");
}

void TestCompanyRules::fileRequests() {
    files::FileRequest save;
    save.save = true;
    save.title = "Salvare Societate";
    save.filter = "*.bak";
    save.defaultSuffix = "bak";
    save.startFolder = "/home/x";
    save.overwritePrompt = true;
    QCOMPARE(saveRequest("/home/x"), save);
    // The open request is the save request with save off, its own title and no overwrite prompt.
    // Filter, suffix and start folder stay the same.
    files::FileRequest open = save;
    open.save = false;
    open.title = "Restaurare Societate";
    open.overwritePrompt = false;
    QCOMPARE(openRequest("/home/x"), open);
}

// Indexes 0, 1 and 2 pick a procedure each. Any other index, such as 7, gives the same statement
// as 2, trailing blank included.
void TestCompanyRules::maintenanceProcedures_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("statement");
    QTest::newRow("0") << 0 << "EXEC sp_rebuild_all_indexes";
    QTest::newRow("1") << 1 << "EXEC sp_update_all_statistcs";
    QTest::newRow("2") << 2 << "EXEC sp_check_all_object_space ";
    QTest::newRow("other") << 7 << "EXEC sp_check_all_object_space ";
}

void TestCompanyRules::maintenanceProcedures() {
    QFETCH(int, index);
    QFETCH(QString, statement);
    QCOMPARE(maintenanceStatement(index), statement);
}

// Columns 1, 2, 4 and 5 are fixed at 1500, 1000, 1200 and 1000. As the 4952 and 4956 rows show,
// the share is gridWidth - 4950: column 0 gets 74% of it and column 3 gets 25%, each rounded half
// to even. For 10440 the share is 5490, giving 4062.6 and 1372.5.
void TestCompanyRules::statWidths_data() {
    QTest::addColumn<int>("gridWidth");
    QTest::addColumn<QList<int>>("widths");
    // 4062.6 -> 4063 and 1372.5 -> the even 1372.
    QTest::newRow("design width") << 10440 << QList<int>{4063, 1500, 1000, 1372, 1200, 1000};
    QTest::newRow("10450") << 10450 << QList<int>{4070, 1500, 1000, 1375, 1200, 1000};
    // 74 x 2 / 100 = 1.48 -> 1; 25 x 2 / 100 = 0.5 -> the even 0.
    QTest::newRow("2 to share") << 4952 << QList<int>{1, 1500, 1000, 0, 1200, 1000};
    // 25 x 6 / 100 = 1.5 -> the even 2.
    QTest::newRow("6 to share") << 4956 << QList<int>{4, 1500, 1000, 2, 1200, 1000};
}

void TestCompanyRules::statWidths() {
    QFETCH(int, gridWidth);
    QFETCH(QList<int>, widths);
    // The array is copied into a QList so QCOMPARE can match it against the table's type.
    const std::array<int, 6> got = statColumnWidths(gridWidth);
    QCOMPARE(QList<int>(got.begin(), got.end()), widths);
}

// QTEST_GUILESS_MAIN starts only a QCoreApplication, which is enough because nothing here creates
// widgets.
QTEST_GUILESS_MAIN(TestCompanyRules)
#include "tst_companyrules.moc"
