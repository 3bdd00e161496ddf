// Statement texts and mode choice of the user editor.
#include "console/users/usereditor.h"
#include <QTest>

using namespace usereditor;

// Checks the editor's pure helpers without a window. Each statement builder must produce the
// expected text exactly, spaces and letter case included.
class TestUserEditorTexts : public QObject {
    Q_OBJECT
private slots:
    void statements_data();
    void statements();
    void mode_data();
    void mode();
    void passwords_data();
    void passwords();
};

void TestUserEditorTexts::statements_data() {
    QTest::addColumn<QString>("actual");
    QTest::addColumn<QString>("expected");
    QTest::newRow("group list") << groupList() << "SELECT * FROM GrupeUseri";
    QTest::newRow("admin update")
        << adminUpdate("ion", "p4")
        << "UPDATE [Admin] SET [Admin].[User] = 'ion', [Admin].[Pass] = 'p4'";
    // Every apostrophe inside a value is doubled, so "o'k" becomes 'o''k'.
    QTest::newRow("admin update, apostrophe in password")
        << adminUpdate("ion", "o'k")
        << "UPDATE [Admin] SET [Admin].[User] = 'ion', [Admin].[Pass] = 'o''k'";
    QTest::newRow("user insert")
        << userInsert("ana", "pw", "Vanzari", 7, "Pop", "Ana", "2800101")
        << "INSERT INTO [Useri] ([Username] , [Password], [Grupa], [IdSocietate], Nume, "
           "Prenume, Cnp) VALUES ('ana', 'pw', 'Vanzari', 7,'Pop','Ana','2800101')";
    // Each text value is quoted and has its apostrophes doubled, so a lone "'" becomes ''''. The
    // company id 70000 is written as a bare number with no separators.
    QTest::newRow("user insert, quotes everywhere")
        << userInsert("d'a", "'", "g'", 70000, "O'Neil", "'A'", "")
        << "INSERT INTO [Useri] ([Username] , [Password], [Grupa], [IdSocietate], Nume, "
           "Prenume, Cnp) VALUES ('d''a', '''', 'g''', 70000,'O''Neil','''A''','')";
    // The condition Id <> 12 leaves out the user being changed, so keeping one's own name is not
    // counted as a duplicate.
    QTest::newRow("duplicate count")
        << duplicateCount(12, "ana", 3)
        << "select count(*) from [Useri] WHERE [Useri].[Id] <> 12 AND [Useri].[UserName] = "
           "'ana' AND [Useri].[IdSocietate]=3";
    // The version for adding has no Id condition, since the new user has no row yet.
    QTest::newRow("duplicate count for an added user")
        << duplicateCountForAdd("o'k", 3)
        << "select count(*) from [Useri] WHERE [Useri].[UserName] = 'o''k' AND "
           "[Useri].[IdSocietate]=3";
    QTest::newRow("user update")
        << userUpdate("ana", "pw", "Vanzari", "Pop", "Ana", "123", 12)
        << "UPDATE [Useri] SET [Useri].[UserName] = 'ana', [Useri].[Password] = 'pw', "
           "[Useri].[Grupa] = 'Vanzari' , Nume='Pop', Prenume='Ana', Cnp='123' WHERE "
           "[Useri].[Id] = 12";
    // When the password is kept, the Password column is left out of the update entirely.
    QTest::newRow("user update keeping the password")
        << userUpdateKeepingPassword("a'na", "Vanzari", "Pop", "Ana", "123", 12)
        << "UPDATE [Useri] SET [Useri].[UserName] = 'a''na', [Useri].[Grupa] = 'Vanzari' , "
           "Nume='Pop', Prenume='Ana', Cnp='123' WHERE [Useri].[Id] = 12";
    // These two statements use lowercase names and no spaces around "=", and the exact comparison
    // holds them to that.
    QTest::newRow("user details")
        << userDetails(40000, "o'k")
        << "select nume, prenume, cnp from useri where id=40000 and username='o''k'";
    QTest::newRow("user group") << userGroup(5) << "select grupa from useri where id=5";
}

void TestUserEditorTexts::statements() {
    QFETCH(QString, actual);
    QFETCH(QString, expected);
    QCOMPARE(actual, expected);
}

void TestUserEditorTexts::mode_data() {
    QTest::addColumn<bool>("administrator");
    QTest::addColumn<bool>("adauga");
    QTest::addColumn<int>("mode");
    // When both flags are set, the administrator flag wins over adauga.
    QTest::newRow("administrator wins over adauga") << true << true << int(Mode::Administrator);
    QTest::newRow("administrator") << true << false << int(Mode::Administrator);
    QTest::newRow("add") << false << true << int(Mode::Add);
    QTest::newRow("change") << false << false << int(Mode::Change);
}

void TestUserEditorTexts::mode() {
    QFETCH(bool, administrator);
    QFETCH(bool, adauga);
    QFETCH(int, mode);
    QCOMPARE(int(modeOf(administrator, adauga)), mode);
}

void TestUserEditorTexts::passwords_data() {
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("confirmation");
    QTest::addColumn<bool>("match");
    QTest::newRow("equal") << "abc"
                           << "abc" << true;
    // Two empty boxes count as a match.
    QTest::newRow("both empty") << ""
                                << "" << true;
    QTest::newRow("letter case") << "abc"
                                 << "aBc" << false;
    // The comparison is exact: letter case and a trailing blank both make the passwords differ.
    QTest::newRow("trailing blank") << "abc"
                                    << "abc " << false;
}

void TestUserEditorTexts::passwords() {
    QFETCH(QString, password);
    QFETCH(QString, confirmation);
    QFETCH(bool, match);
    QCOMPARE(passwordsMatch(password, confirmation), match);
}

// These tests need no windows, so no GUI application object is created.
QTEST_GUILESS_MAIN(TestUserEditorTexts)
#include "tst_usereditor_texts.moc"
