// Connection strings of the QtSql driver: the console's fixed text and the usual variants.
#include "common/names.h"
#include "server/qtdriver_p.h"

#include <QtTest>

using dbs::qt::parseConnectionString;

// Tests parseConnectionString on text alone, without a server. Each row gives the text and the
// five ConnectionSettings fields it must produce.
class TstDriverConnString : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
};

void TstDriverConnString::parse_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("database");
    QTest::addColumn<bool>("trusted");

    // Joins two constants from names, the console's administration text and its default server,
    // into one string. A change to either constant must keep this parse or change this row.
    QTest::newRow("console administration connection")
        << names::AdminConnectionString + names::DefaultServer << "(local)\\Lumeda"
        << "Virel"
        << "t36ZN+dL48rsxwq2bV:"
        << "AdmVirel" << false;
    // Keys match regardless of case, and the short forms uid, pwd, server and database fill the
    // same fields as the long ones. Blanks around keys and values and a trailing ';' are dropped.
    QTest::newRow("short keys, any case, blanks around")
        << " uid = sa ; PWD= pelmarind ;SERVER=.\\LUMEDA;database =master;"
        << ".\\LUMEDA"
        << "sa"
        << "pelmarind"
        << "master" << false;
    // SSPI turns trusted on and leaves the login and password empty. Provider and Persist Security
    // Info are ignored.
    QTest::newRow("integrated security")
        << "Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security Info=False;"
           "Initial Catalog=AdmVirel;Data Source=(local)\\Lumeda"
        << "(local)\\Lumeda"
        << ""
        << ""
        << "AdmVirel" << true;
    QTest::newRow("trusted connection") << "Trusted_Connection=Yes;Server=localhost"
                                        << "localhost"
                                        << ""
                                        << ""
                                        << "" << true;
    // False leaves trusted off while the other keys still apply.
    QTest::newRow("integrated security off") << "Integrated Security=False;User ID=a"
                                             << ""
                                             << "a"
                                             << ""
                                             << "" << false;
    // Braces quote a value, keeping the ';' and '=' inside it. The braces and the blank after them
    // are dropped.
    QTest::newRow("braced value holds ; and =") << "Password={a;b=c} ;User ID=x;Data Source=srv"
                                                << "srv"
                                                << "x"
                                                << "a;b=c"
                                                << "" << false;
    // Empty pieces and a piece without '=' are skipped without failing the rest.
    QTest::newRow("empty pieces and a piece without =") << ";;garbage;User ID=x;;"
                                                        << ""
                                                        << "x"
                                                        << ""
                                                        << "" << false;
    // UID is another name for User ID, and the later value replaces the earlier one.
    QTest::newRow("last value of a key wins") << "User ID=a;UID=b"
                                              << ""
                                              << "b"
                                              << ""
                                              << "" << false;
    // Text with no '=' at all becomes the database, trimmed; among keyed pieces, such a word is
    // skipped, as the "garbage" row shows.
    QTest::newRow("a bare name is the database") << " AdmVirel "
                                                 << ""
                                                 << ""
                                                 << ""
                                                 << "AdmVirel" << false;
}

void TstDriverConnString::parse() {
    QFETCH(QString, text);
    const dbs::qt::ConnectionSettings s = parseConnectionString(text);
    // QTEST compares each field with the column of the same name in the current row.
    QTEST(s.server, "server");
    QTEST(s.login, "login");
    QTEST(s.password, "password");
    QTEST(s.database, "database");
    QTEST(s.trusted, "trusted");
}

QTEST_GUILESS_MAIN(TstDriverConnString)
#include "tst_driver_connstring.moc"
