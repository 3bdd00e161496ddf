// The QtSql driver on a running instance: logon through connection strings, prepared queries
// with both kinds of markers, scrolling, errors with the server's numbers, transactions, and
// the two models the console's windows use.
#include "server/qtdriver.h"
#include "tests/support/tempinstance.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlIndex>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QSqlRecord>
#include <QSqlTableModel>
#include <QtTest>

namespace {

// The named local instance that connectionString and the integrated-security row point at; rows
// that must fail change only this part of the text.
const QString Server = QStringLiteral("(local)\\Lumeda");

// Builds a string in the console's layout, with a blank after "Data Source=" and one before "=" in
// "Password =", so the driver has to trim around keys and values. For example, ("sa", "x") gives
// "...User ID=sa;Password =x;Initial Catalog=Firma;Data Source= (local)\\Lumeda", and the database
// defaults to the one that initTestCase creates.
QString connectionString(const QString& login, const QString& password,
                         const QString& database = QStringLiteral("Firma")) {
    return QStringLiteral("Provider=SQLOLEDB.1;Persist Security Info=False;User ID=%1;Password "
                          "=%2;Initial Catalog=%3;Data Source= %4")
        .arg(login, password, database, Server);
}

} // namespace

// Most slots share db_; logon and hostUserPassword open their own named connections and remove
// them again. Slots run in declaration order, which some expected values rely on.
class TstDriver : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void logon_data();
    void logon();
    void hostUserPassword();
    void preparedMarkers();
    void scrolling_data();
    void scrolling();
    void statementErrors_data();
    void statementErrors();
    void transactions();
    void schema();
    void queryModel();
    void tableModelWritesAtOnce();

private:
    QSqlDatabase open(const QString& name, const QString& connection);
    int count(const QString& where);
    // The statements of instance_ run apart from the driver under test, so count() reads what the
    // server holds rather than what db_ reports.
    TempInstance instance_;
    // The "main" connection opened with the server login; cleanup and most slots run through it.
    QSqlDatabase db_;
};

void TstDriver::initTestCase() {
    dbs::qt::registerDriver();
    dbs::qt::registerDriver(); // a second call changes nothing
    QVERIFY(QSqlDatabase::drivers().contains(dbs::qt::DriverName));
    // Id is IDENTITY(1,1), so ana, bogdan and carmen get Ids 1, 2 and 3. hostUserPassword,
    // scrolling and preparedMarkers rely on these Ids. Carmen's NULL Grupa is what scrolling
    // checks on the last row.
    instance_.exec("CREATE DATABASE Firma");
    instance_.exec("CREATE TABLE Useri (Id int IDENTITY(1,1) PRIMARY KEY, Username varchar(20) "
                   "NOT NULL UNIQUE, Grupa varchar(30), Varsta int, Creat datetime)",
                   "Firma");
    instance_.exec("INSERT INTO Useri (Username, Grupa, Varsta) VALUES ('ana', 'Administrator', "
                   "30)",
                   "Firma");
    instance_.exec("INSERT INTO Useri (Username, Grupa, Varsta) VALUES ('bogdan', 'Vanzari', 41)",
                   "Firma");
    instance_.exec("INSERT INTO Useri (Username, Grupa, Varsta) VALUES ('carmen', NULL, 25)",
                   "Firma");
    db_ = open("main", connectionString("sa", "pelmarind"));
    // A failure here aborts the whole run, since every later slot needs db_.
    QVERIFY2(db_.isOpen(), qPrintable(db_.lastError().text()));
}

// Qt calls this after each slot and after each data row. Only added rows are deleted, so a slot
// that changes a column of the three original rows must restore it itself, as
// tableModelWritesAtOnce does.
void TstDriver::cleanup() {
    // Each test leaves the three rows it found.
    QSqlQuery(db_).exec("DELETE FROM Useri WHERE Username NOT IN ('ana', 'bogdan', 'carmen')");
}

// Passes the whole connection string as the database name and returns the handle even when opening
// fails, so callers check isOpen and lastError.
QSqlDatabase TstDriver::open(const QString& name, const QString& connection) {
    QSqlDatabase db = QSqlDatabase::addDatabase(dbs::qt::DriverName, name);
    db.setDatabaseName(connection);
    db.open();
    return db;
}

// The condition is pasted in as it stands, so any quote inside it must be doubled, as the "Sef''s"
// check does.
int TstDriver::count(const QString& where) {
    return instance_.scalar("SELECT count(*) FROM Useri WHERE " + where, "Firma").toInt();
}

void TstDriver::logon_data() {
    QTest::addColumn<QString>("connection");
    // A native code here means the logon must fail with that code and the message in the next
    // column.
    QTest::addColumn<QString>("error"); // native code, empty when the logon succeeds
    QTest::addColumn<QString>("message");

    QTest::newRow("server login") << connectionString("sa", "pelmarind") << ""
                                  << "";
    QTest::newRow("integrated security")
        << "Integrated Security=SSPI;Initial Catalog=Firma;Data Source=" + Server << ""
        << "";
    QTest::newRow("trusted connection, short keys")
        << "Trusted_Connection=yes;Server=.\\LUMEDA;Database=Firma"
        << ""
        << "";
    QTest::newRow("wrong password") << connectionString("sa", "gresit") << "18456"
                                    << "Login failed for user 'sa'.";
    // The unknown instance and the other machine both expect code 17 and the same text, so the
    // driver does not tell the two cases apart.
    QTest::newRow("unknown instance") << "User ID=sa;Password=pelmarind;Data Source=(local)\\Nimeni"
                                      << "17"
                                      << "SQL Server does not exist or access denied.";
    QTest::newRow("another machine") << "User ID=sa;Password=pelmarind;Data Source=departe\\Lumeda"
                                     << "17"
                                     << "SQL Server does not exist or access denied.";
}

void TstDriver::logon() {
    QFETCH(QString, connection);
    QFETCH(QString, error);
    QFETCH(QString, message);
    {
        QSqlDatabase db = open("logon", connection);
        QCOMPARE(db.isOpen(), error.isEmpty());
        if (error.isEmpty()) {
            QSqlQuery q(db);
            QVERIFY(q.exec("SELECT count(*) FROM Useri"));
            QVERIFY(q.next());
            // Three rows can only come from Firma as cleanup leaves it, so this also proves the
            // logon reached the database named in the string.
            QCOMPARE(q.value(0).toInt(), 3);
        } else {
            QCOMPARE(db.lastError().type(), QSqlError::ConnectionError);
            QCOMPARE(db.lastError().nativeErrorCode(), error);
            QCOMPARE(db.lastError().databaseText(), message);
        }
    }
    QSqlDatabase::removeDatabase("logon");
}

void TstDriver::hostUserPassword() {
    {
        // Sets the host, user, password and database as separate properties rather than as a
        // connection string; "Firma" reaches the driver as a bare name.
        QSqlDatabase db = QSqlDatabase::addDatabase(dbs::qt::DriverName, "plain");
        db.setHostName(Server);
        db.setUserName("sa");
        db.setPassword("pelmarind");
        db.setDatabaseName("Firma");
        QVERIFY2(db.open(), qPrintable(db.lastError().text()));
        QSqlQuery q(db);
        QVERIFY(q.exec("SELECT Username FROM Useri WHERE Id = 2") && q.next());
        QCOMPARE(q.value(0).toString(), QString("bogdan"));
        db.close();
        QVERIFY(!db.isOpen());
        // Arguments of open() win over the stored ones.
        QVERIFY(!db.open("sa", "gresit"));
        // Opening again with the wrong password fails with the same code as the logon row with a
        // wrong password.
        QCOMPARE(db.lastError().nativeErrorCode(), QString("18456"));
    }
    QSqlDatabase::removeDatabase("plain");
}

void TstDriver::preparedMarkers() {
    QSqlQuery insert(db_);
    QVERIFY(insert.prepare("INSERT INTO Useri (Username, Grupa, Varsta) VALUES (?, ?, ?)"));
    insert.addBindValue("o'brien"); // a quote in a bound value never breaks the statement
    // A null QString variant binds SQL NULL to Grupa.
    insert.addBindValue(QVariant(QMetaType::fromType<QString>()));
    insert.addBindValue(52);
    QVERIFY2(insert.exec(), qPrintable(insert.lastError().text()));
    QCOMPARE(insert.numRowsAffected(), 1);
    const QVariant id = insert.lastInsertId();
    // 4 holds only while this is the first row inserted in the run; logon and hostUserPassword
    // come earlier and insert nothing.
    QCOMPARE(id.toInt(), 4);

    QSqlQuery named(db_);
    // :grupa appears twice and both places take "Contabili". No user has that name, so only the Id
    // match counts and one row is affected.
    QVERIFY(named.prepare("UPDATE Useri SET Grupa = :grupa WHERE Id = :id OR Username = :grupa"));
    named.bindValue(":id", id);
    named.bindValue(":grupa", "Contabili");
    QVERIFY2(named.exec(), qPrintable(named.lastError().text()));
    QCOMPARE(named.numRowsAffected(), 1);

    QSqlQuery check(db_);
    QVERIFY(check.prepare("SELECT Username, Grupa, Varsta FROM Useri WHERE Id = ?"));
    check.addBindValue(id);
    QVERIFY(check.exec() && check.next());
    QCOMPARE(check.value(0).toString(), QString("o'brien"));
    QCOMPARE(check.value(1).toString(), QString("Contabili"));
    QCOMPARE(check.value(2).toInt(), 52);

    // A prepared query runs again with new values.
    check.addBindValue(2);
    QVERIFY(check.exec() && check.next());
    QCOMPARE(check.value(0).toString(), QString("bogdan"));
}

void TstDriver::scrolling_data() {
    QTest::addColumn<bool>("forwardOnly");
    QTest::newRow("scrollable") << false;
    QTest::newRow("forward only") << true;
}

void TstDriver::scrolling() {
    QFETCH(bool, forwardOnly);
    QSqlQuery q(db_);
    q.setForwardOnly(forwardOnly);
    QVERIFY(q.exec("SELECT Id, Username, Grupa FROM Useri ORDER BY Id"));
    QVERIFY(q.isSelect());
    // The size is checked in both modes, so the driver must report the row count even for a
    // forward-only query.
    QCOMPARE(q.size(), 3);
    const QSqlRecord record = q.record();
    QCOMPARE(record.count(), 3);
    QCOMPARE(record.fieldName(1), QString("Username"));

    QStringList seen;
    while (q.next())
        seen << q.value(1).toString();
    QCOMPARE(seen, (QStringList{"ana", "bogdan", "carmen"}));
    // Once the rows are read, a forward-only query cannot move back, so the rest runs only in
    // scrollable mode.
    if (forwardOnly)
        return;
    QVERIFY(q.last());
    QVERIFY(q.isNull(2));
    QVERIFY(q.previous());
    QCOMPARE(q.value("Username").toString(), QString("bogdan"));
    QVERIFY(q.first());
    QCOMPARE(q.value(0).toInt(), 1);
    // seek() counts from 0, so 2 is carmen, the third row, and 3 lies past the end.
    QVERIFY(q.seek(2));
    QCOMPARE(q.value(1).toString(), QString("carmen"));
    QVERIFY(!q.seek(3));

    // A batch with two result sets gives them one after the other.
    QVERIFY(q.exec("SELECT count(*) AS n FROM Useri; SELECT Username FROM Useri WHERE Id = 3"));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toInt(), 3);
    QVERIFY(q.nextResult());
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toString(), QString("carmen"));
    // There is no third result set.
    QVERIFY(!q.nextResult());
}

void TstDriver::statementErrors_data() {
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown table") << "SELECT * FROM Nimic"
                                   << "208"
                                   << "Invalid object name 'Nimic'.";
    // Inserting 'ana' breaks the UNIQUE Username column. Its message is left empty, and empty
    // messages are not compared.
    QTest::newRow("duplicate key") << "INSERT INTO Useri (Username) VALUES ('ana')"
                                   << "2627"
                                   << "";
    QTest::newRow("unknown procedure") << "EXEC sp_nimic 1"
                                       << "2812"
                                       << "Could not find stored procedure 'sp_nimic'.";
}

void TstDriver::statementErrors() {
    QFETCH(QString, sql);
    QFETCH(QString, error);
    QFETCH(QString, message);
    QSqlQuery q(db_);
    // The same QSqlQuery is reused after its failure, which shows that the statement error did not
    // break the connection.
    QVERIFY(!q.exec(sql));
    QCOMPARE(q.lastError().type(), QSqlError::StatementError);
    QCOMPARE(q.lastError().nativeErrorCode(), error);
    if (!message.isEmpty())
        QCOMPARE(q.lastError().databaseText(), message);
    // The connection goes on working.
    QVERIFY(q.exec("SELECT 1"));
}

void TstDriver::transactions() {
    QVERIFY(db_.driver()->hasFeature(QSqlDriver::Transactions));
    QSqlQuery q(db_);
    QVERIFY(db_.transaction());
    QVERIFY(q.exec("INSERT INTO Useri (Username) VALUES ('temporar')"));
    QVERIFY(db_.rollback());
    // The count goes through the second path, so the rolled-back row must be gone from the server
    // and not just hidden from db_.
    QCOMPARE(count("Username = 'temporar'"), 0);

    QVERIFY(db_.transaction());
    QVERIFY(q.exec("INSERT INTO Useri (Username) VALUES ('durabil')"));
    QVERIFY(db_.commit());
    QCOMPARE(count("Username = 'durabil'"), 1);

    // Both earlier transactions have ended, so this commit has no transaction to act on.
    QVERIFY(!db_.commit()); // nothing open to commit
    QCOMPARE(db_.lastError().type(), QSqlError::TransactionError);
    QVERIFY(!db_.lastError().nativeErrorCode().isEmpty());
}

void TstDriver::schema() {
    // Only user tables are listed; the server's own tables appear under QSql::SystemTables, and
    // Useri must not be among them.
    QCOMPARE(db_.tables(), QStringList{"Useri"}); // the server's own tables are not listed
    QVERIFY(!db_.tables(QSql::SystemTables).contains("Useri"));
    const QSqlRecord record = db_.record("Useri");
    QStringList names;
    for (int i = 0; i < record.count(); ++i)
        names << record.fieldName(i);
    QCOMPARE(names, (QStringList{"Id", "Username", "Grupa", "Varsta", "Creat"}));
    QCOMPARE(record.field("Varsta").metaType(), QMetaType::fromType<int>());
    // A bracketed table name resolves to the same five columns.
    QCOMPARE(db_.record("[Useri]").count(), 5);
    const QSqlIndex key = db_.primaryIndex("Useri");
    QCOMPARE(key.count(), 1);
    QCOMPARE(key.fieldName(0), QString("Id"));

    const QSqlDriver* driver = db_.driver();
    // Brackets quote names: a closing bracket inside is doubled, a dotted name is quoted part by
    // part, and a name that is already bracketed stays as it is.
    QCOMPARE(driver->escapeIdentifier("Cod]x", QSqlDriver::FieldName), QString("[Cod]]x]"));
    QCOMPARE(driver->escapeIdentifier("dbo.Useri", QSqlDriver::TableName),
             QString("[dbo].[Useri]"));
    QCOMPARE(driver->escapeIdentifier("[Useri]", QSqlDriver::TableName), QString("[Useri]"));
}

void TstDriver::queryModel() {
    QSqlQueryModel model;
    // Ordered by Varsta, the rows are carmen (25), ana (30) and bogdan (41), so row 0 is carmen
    // and row 2, column 1, is 41.
    model.setQuery("SELECT Username, Varsta FROM Useri ORDER BY Varsta", db_);
    QVERIFY2(!model.lastError().isValid(), qPrintable(model.lastError().text()));
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.columnCount(), 2);
    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QString("Username"));
    QCOMPARE(model.data(model.index(0, 0)).toString(), QString("carmen"));
    QCOMPARE(model.data(model.index(2, 1)).toInt(), 41);
}

void TstDriver::tableModelWritesAtOnce() {
    QSqlTableModel model(nullptr, db_);
    model.setTable("Useri");
    // With OnFieldChange, each setData and each insert or removal is sent to the server at once,
    // which is what the count() checks depend on.
    model.setEditStrategy(QSqlTableModel::OnFieldChange);
    // Sorting on column 0, Id, puts ana, bogdan and carmen in rows 0, 1 and 2.
    model.setSort(0, Qt::AscendingOrder);
    QVERIFY2(model.select(), qPrintable(model.lastError().text()));
    QCOMPARE(model.rowCount(), 3);
    const int grupa = model.fieldIndex("Grupa");
    // Grupa cannot be column 0, because Id is.
    QVERIFY(grupa > 0);

    // Each edit is written at once: a second connection sees it.
    QVERIFY2(model.setData(model.index(2, grupa), "Depozit"), qPrintable(model.lastError().text()));
    QCOMPARE(count("Username = 'carmen' AND Grupa = 'Depozit'"), 1);
    QVERIFY(model.setData(model.index(0, grupa), "Sef's"));
    QCOMPARE(count("Username = 'ana' AND Grupa = 'Sef''s'"), 1);
    QCOMPARE(count("Grupa = 'Vanzari'"), 1); // the other rows are untouched

    // record() with no row gives an empty record with the table's fields. Id is left out of the
    // INSERT so the server assigns it.
    QSqlRecord row = model.record();
    row.setGenerated("Id", false);
    row.setValue("Username", "dan");
    row.setValue("Varsta", 33);
    QVERIFY2(model.insertRecord(-1, row), qPrintable(model.lastError().text()));
    QCOMPARE(count("Username = 'dan' AND Varsta = 33"), 1);
    // The server's key of the new row is known after reading the table again.
    QVERIFY(model.select());
    QCOMPARE(model.rowCount(), 4);
    QCOMPARE(model.data(model.index(3, model.fieldIndex("Username"))).toString(), QString("dan"));
    QVERIFY(model.removeRow(3));
    QCOMPARE(count("Username = 'dan'"), 0);

    // A refused edit reports the server's error.
    QVERIFY(!model.setData(model.index(1, model.fieldIndex("Username")), "ana"));
    QCOMPARE(model.lastError().nativeErrorCode(), QString("2627"));
    // cleanup only deletes added rows, so the Grupa values changed above are put back here by
    // hand.
    QSqlQuery(db_).exec("UPDATE Useri SET Grupa = 'Administrator' WHERE Username = 'ana'");
    QSqlQuery(db_).exec("UPDATE Useri SET Grupa = NULL WHERE Username = 'carmen'");
}

QTEST_GUILESS_MAIN(TstDriver)
#include "tst_driver.moc"
