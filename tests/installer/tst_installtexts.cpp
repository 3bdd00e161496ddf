// The installer's fixed statements and the relocation lists it builds for a program folder.
#include "installer/installtexts.h"

#include <QTest>

// Data-driven checks of inst::serviceLoginStatements and the two relocation builders: each _data
// slot adds rows, and QTest runs the paired slot once per row with that row's columns fetched.
class TestInstallTexts : public QObject {
    Q_OBJECT
private slots:
    void statements_data();
    void statements();
    void relocation_data();
    void relocation();
};

// The rows cover all eleven positions of the list. Position 0 holds the login statement, 1 to 8
// hold one server-role membership each in the order of the roles array, 9 holds database access
// and 10 holds the owner role.
void TestInstallTexts::statements_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("text");
    QTest::newRow("login") << 0 << "exec sp_addlogin 'Virel', 't36ZN+dL48rsxwq2bV:', 'master'";
    const char* roles[] = {"sysadmin",     "securityadmin", "serveradmin", "setupadmin",
                           "processadmin", "diskadmin",     "dbcreator",   "bulkadmin"};
    // The expected text is built from the same role name the row is tagged with, so index i + 1
    // must hold roles[i]. For example, index 3 expects the serveradmin statement.
    for (int i = 0; i < 8; ++i) {
        QTest::newRow(roles[i])
            << i + 1
            << QStringLiteral("exec sp_addsrvrolemember 'Virel', %1").arg(QLatin1String(roles[i]));
    }
    // The blank at the end belongs to the expected text, and QCOMPARE on QString is exact, so a
    // trimmed statement would fail this row.
    QTest::newRow("user, trailing blank") << 9 << "exec sp_grantdbaccess 'Virel' ";
    QTest::newRow("db_owner") << 10 << "exec sp_addrolemember 'db_owner', 'Virel'";
}

void TestInstallTexts::statements() {
    QFETCH(int, index);
    QFETCH(QString, text);
    const QStringList all = inst::serviceLoginStatements();
    // Checking the size on every row also catches an extra or missing statement, not only a wrong
    // one at the compared index.
    QCOMPARE(all.size(), 11);
    QCOMPARE(all.at(index), text);
}

void TestInstallTexts::relocation_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("admin");
    QTest::addColumn<QString>("demo");
    // Each entry is a logical name followed by a bracketed path: first the source path, then the
    // target path inside the folder, which replaces %1.
    const QString adminFixed = "[AdmVirel_dat],[C:\\Program Files\\Lumeda\\AdmVirel.mdf],"
                               "[AdmVirel_dat],[%1/AdmVirel.mdf],"
                               "[AdmVirel_log],[C:\\Program Files\\Lumeda\\AdmVirel.ldf],"
                               "[AdmVirel_log],[%1/AdmVirel.ldf]";
    const QString dataFolder = "C:\\Program Files\\Microsoft SQL Server\\MSSQL\\Data\\";
    const QString demoFixed = "[societate_dat],[" + dataFolder + "Test_2003.mdf]," +
                              "[societate_dat],[%1/Test_2003.mdf]," + "[societate_log],[" +
                              dataFolder + "Test_2003.ldf]," + "[societate_log],[%1/Test_2003.ldf]";
    QTest::newRow("plain") << "/opt/prog" << adminFixed.arg("/opt/prog")
                           << demoFixed.arg("/opt/prog");
    // A trailing separator must not be doubled: "/opt/prog/" expects the same text as "/opt/prog",
    // not ".../prog//AdmVirel.mdf".
    QTest::newRow("trailing separator")
        << "/opt/prog/" << adminFixed.arg("/opt/prog") << demoFixed.arg("/opt/prog");
    // Blanks and commas pass through unchanged because only the brackets delimit an entry.
    QTest::newRow("blank and comma")
        << "/opt/my prog,1" << adminFixed.arg("/opt/my prog,1") << demoFixed.arg("/opt/my prog,1");
    // A "]" in the folder is doubled so the entry does not end inside the path.
    QTest::newRow("closing bracket")
        << "/opt/a]b" << adminFixed.arg("/opt/a]]b") << demoFixed.arg("/opt/a]]b");
}

void TestInstallTexts::relocation() {
    QFETCH(QString, folder);
    QFETCH(QString, admin);
    QFETCH(QString, demo);
    // Both builders receive the same folder, so every row checks that they normalise and escape it
    // alike.
    QCOMPARE(inst::adminRelocation(folder), admin);
    QCOMPARE(inst::demoRelocation(folder), demo);
}

QTEST_APPLESS_MAIN(TestInstallTexts)
#include "tst_installtexts.moc"
