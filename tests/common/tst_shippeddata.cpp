// The three shipped backups restore under their logical file names and hold what the programs
// rely on: the administration database with its rules, the prototype with its procedures, and
// the demonstration company.
#include "common/names.h"
#include "common/servermanager.h"
#include "server/qtdriver.h"
#include "tests/support/tempinstance.h"
#include <QDateTime>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>

// Restores each shipped backup into fresh databases on a temporary instance. Contents are checked
// through TempInstance helpers, and through a QSqlDatabase connection where bound values or native
// error codes are needed.
class TstShippedData : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void backupsRestoreUnderTheirLogicalNames_data();
    void backupsRestoreUnderTheirLogicalNames();
    void administrationContents();
    void groupsAreUniqueAndCarryIntoUsersAndRights();
    void deletingCompanyDeletesItsUsers();
    void prototypeHoldsAnEmptyYearAndTheProcedures();
    void closeYearCarriesBalances();
    void spaceReport();
    void demonstrationCompany();

private:
    QString restore(const QString& backup, const QString& database, const QString& dataName,
                    const QString& logName);
    QSqlQuery query(const QString& database);
    int count(const QString& sql, const QString& database) {
        return instance_->scalar(sql, database).toInt();
    }

    std::unique_ptr<TempInstance> instance_;
    // Names of the connections query() opened, so cleanupTestCase can remove them.
    QStringList connections_;
};

void TstShippedData::initTestCase() {
    instance_ = std::make_unique<TempInstance>();
    // Checks that every shipped backup is present before any slot tries to restore one, and names
    // the missing file.
    for (const QString& name : {names::AdminBackup, names::DemoBackup, names::PrototypeBackup})
        QVERIFY2(QFile::exists(TempInstance::programFolder() + "/" + name),
                 qPrintable("shipped backup missing: " + name));
}

// Runs after every slot's QSqlQuery has gone out of scope, so no query still uses a connection
// when it is removed.
void TstShippedData::cleanupTestCase() {
    for (const QString& name : connections_)
        QSqlDatabase::removeDatabase(name);
}

QString TstShippedData::restore(const QString& backup, const QString& database,
                                const QString& dataName, const QString& logName) {
    // The moves name the logical files, so a backup holding other names is refused.
    const QString folder = instance_->folder("files");
    srv::ServerManager manager;
    manager.connect(names::DefaultServer, names::SetupLogin, names::SetupPassword);
    // Each logical name is moved to "<files>/<database>.mdf" or ".ldf"; for example, "Adm_groups"
    // gets files/Adm_groups.mdf. Replace is on, and the database name is returned so callers can
    // write db = restore(...).
    manager.restoreDatabase(database, TempInstance::programFolder() + "/" + backup,
                            srv::relocationList({{dataName, folder + "/" + database + ".mdf"},
                                                 {logName, folder + "/" + database + ".ldf"}}),
                            true);
    return database;
}

// Opens one connection per database, named "shipped-<database>", and reuses it on later calls. The
// driver is registered before the first addDatabase, and a failed open aborts the whole run
// through qFatal.
QSqlQuery TstShippedData::query(const QString& database) {
    const QString name = "shipped-" + database;
    if (!connections_.contains(name)) {
        dbs::qt::registerDriver();
        QSqlDatabase db = QSqlDatabase::addDatabase(dbs::qt::DriverName, name);
        db.setHostName(names::DefaultServer);
        db.setDatabaseName("Initial Catalog=" + database);
        db.setUserName(names::SetupLogin);
        db.setPassword(names::SetupPassword);
        if (!db.open())
            qFatal("%s", qPrintable(db.lastError().text()));
        connections_ << name;
    }
    return QSqlQuery(QSqlDatabase::database(name));
}

// The logical names each backup must hold. The demonstration backup's names are in lower case.
void TstShippedData::backupsRestoreUnderTheirLogicalNames_data() {
    QTest::addColumn<QString>("backup");
    QTest::addColumn<QString>("dataName");
    QTest::addColumn<QString>("logName");
    QTest::newRow("AdmVirel") << names::AdminBackup << "AdmVirel_dat"
                              << "AdmVirel_log";
    QTest::newRow("prototip") << names::PrototypeBackup << "Societate_Dat"
                              << "Societate_Log";
    QTest::newRow("Demo") << names::DemoBackup << "societate_dat"
                          << "societate_log";
}

void TstShippedData::backupsRestoreUnderTheirLogicalNames() {
    QFETCH(QString, backup);
    QFETCH(QString, dataName);
    QFETCH(QString, logName);
    // Each backup is restored into a database named "Check_" plus the backup's file name.
    const QString database = "Check_" + backup;
    restore(backup, database, dataName, logName);
    QVERIFY(instance_->databases().contains(database));
    // The backup file holds exactly one backup set.
    QCOMPARE(instance_
                 ->rows("RESTORE HEADERONLY FROM DISK = " +
                        srv::quoteString(TempInstance::programFolder() + "/" + backup))
                 .size(),
             1);
}

void TstShippedData::administrationContents() {
    const QString db = restore(names::AdminBackup, "Adm_contents", "AdmVirel_dat", "AdmVirel_log");
    // Admin holds exactly one row, the demo user and password, and Conf is empty.
    QCOMPARE(instance_->rows("SELECT * FROM Admin", db),
             (QList<QVariantList>{{names::DemoUser, names::DemoPassword}}));
    QCOMPARE(count("SELECT COUNT(*) FROM Conf", db), 0);

    // "Administrator": one row per menu function, every flag set, numbered, with its menu entry.
    const int rights = count("SELECT COUNT(*) FROM Drepturi WHERE Grupa = 'Administrator'", db);
    // Comparing the counts proves that every Administrator row has all four flags set, a positive
    // Numar, and non-empty Buton and Nume. The distinct count shows Numar is unique within the
    // group.
    QVERIFY(rights >= 20);
    QCOMPARE(
        count("SELECT COUNT(*) FROM Drepturi WHERE Grupa = 'Administrator' AND A = 1 AND M = 1 "
              "AND S = 1 AND V = 1 AND Numar > 0 AND Buton <> '' AND Nume <> ''",
              db),
        rights);
    QCOMPARE(count("SELECT COUNT(DISTINCT Numar) FROM Drepturi WHERE Grupa = 'Administrator'", db),
             rights);
    // A second group with the same functions and fewer flags.
    const QList<QVariantList> groups = instance_->rows("SELECT * FROM GrupeUseri", db);
    QVERIFY(groups.size() >= 2);
    // Picks whichever of the first two rows is not Administrator. This relies on the group name
    // being GrupeUseri's first column.
    const QString other =
        groups[0][0] == "Administrator" ? groups[1][0].toString() : groups[0][0].toString();
    // The other group has as many rows, but fewer of them have all four flags set.
    QCOMPARE(count("SELECT COUNT(*) FROM Drepturi WHERE Grupa = '" + other + "'", db), rights);
    QVERIFY(count("SELECT COUNT(*) FROM Drepturi WHERE Grupa = '" + other +
                      "' AND A = 1 AND M = 1 AND S = 1 AND V = 1",
                  db) < rights);

    // Exactly one company, "Test" for 2003, using FIFO.
    QCOMPARE(instance_->rows("SELECT Societate, Exercitiu, ModalitateCalcul FROM Societati", db),
             (QList<QVariantList>{{"Test", 2003, "FIFO"}}));
    const int users =
        count("SELECT COUNT(*) FROM Useri, Societati WHERE Societati.Id = "
              "Useri.IdSocietate AND Societati.Societate = 'Test' AND Exercitiu = 2003",
              db);
    QVERIFY(users >= 2 && users <= 3);

    // The keys are assigned by the server.
    instance_->exec(
        "INSERT INTO Societati (Societate, Exercitiu, ModalitateCalcul) Values ('ALFA', "
        "2004, 'LIFO')",
        db);
    QVERIFY(count("SELECT Id FROM SOCIETATI  WHERE Societate = 'ALFA' AND Exercitiu = 2004", db) >
            0);
}

void TstShippedData::groupsAreUniqueAndCarryIntoUsersAndRights() {
    const QString db = restore(names::AdminBackup, "Adm_groups", "AdmVirel_dat", "AdmVirel_log");
    QSqlQuery q = query(db);
    // A group differing only in letter case is refused as a duplicate. Only QSqlQuery exposes the
    // native code, and either of the two codes is accepted.
    QVERIFY(!q.exec("INSERT INTO GrupeUseri (Grupa) VALUES ('administrator')"));
    QVERIFY(q.lastError().nativeErrorCode() == "2627" || q.lastError().nativeErrorCode() == "2601");

    // A group of its own with one user and copied rights.
    instance_->exec("INSERT INTO GrupeUseri (Grupa) VALUES ('Contabil')", db);
    instance_->exec("INSERT INTO Drepturi (Grupa, Nume, Numar, A, M, S, V, Buton)    SELECT "
                    "'Contabil', Nume, Numar, A, M, S, V, Buton FROM Drepturi WHERE Grupa = "
                    "'Administrator'",
                    db);
    // One user per company row. Societati holds only "Test" here, so exactly one user gets the new
    // group.
    instance_->exec(
        "INSERT INTO [Useri] ([Username] , [Password], [Grupa], [IdSocietate], Nume, "
        "Prenume, Cnp) SELECT 'vasile', 'p', 'Contabil', Id, 'V', 'V', '1' FROM Societati",
        db);
    const int rights = count("SELECT COUNT(*) FROM Drepturi WHERE Grupa = 'Administrator'", db);

    // Renaming the group must carry the new name into Useri and Drepturi, leaving no row under the
    // old name.
    instance_->exec("UPDATE GrupeUseri SET  Grupa = 'Contabili' WHERE  Grupa = 'Contabil' ", db);
    QCOMPARE(count("SELECT COUNT(*) FROM Useri WHERE Grupa = 'Contabili'", db), 1);
    QCOMPARE(count("SELECT COUNT(*) FROM Drepturi WHERE Grupa = 'Contabili'", db), rights);
    QCOMPARE(count("SELECT COUNT(*) FROM Drepturi WHERE Grupa = 'Contabil'", db), 0);

    const int usersBefore = count("SELECT COUNT(*) FROM Useri", db);
    // Deleting the group removes its one user and its rights. Administrator's rights are
    // untouched.
    instance_->exec("DELETE FROM GrupeUseri WHERE Grupa = 'Contabili'", db);
    QCOMPARE(count("SELECT COUNT(*) FROM Useri", db), usersBefore - 1);
    QCOMPARE(count("SELECT COUNT(*) FROM Drepturi WHERE Grupa = 'Contabili'", db), 0);
    QCOMPARE(count("SELECT COUNT(*) FROM Drepturi WHERE Grupa = 'Administrator'", db), rights);
}

void TstShippedData::deletingCompanyDeletesItsUsers() {
    const QString db = restore(names::AdminBackup, "Adm_company", "AdmVirel_dat", "AdmVirel_log");
    QVERIFY(count("SELECT COUNT(*) FROM Useri", db) > 0);
    // Deleting the only company removes every user, while the groups remain.
    instance_->exec("DELETE FROM Societati WHERE Societate = 'Test' AND Exercitiu = 2003", db);
    QCOMPARE(count("SELECT COUNT(*) FROM Useri", db), 0);
    QVERIFY(count("SELECT COUNT(*) FROM GrupeUseri", db) >= 2);
}

void TstShippedData::prototypeHoldsAnEmptyYearAndTheProcedures() {
    const QString db =
        restore(names::PrototypeBackup, "Proto_2004", "Societate_Dat", "Societate_Log");
    QCOMPARE(count("SELECT COUNT(*) FROM An", db), 0);
    // What company creation writes.
    instance_->exec("INSERT INTO [Proto_2004].dbo.An (An) VALUES ( 2004)");
    // count() returns the first column as an integer, so this reads the year itself.
    QCOMPARE(count("SELECT An FROM An", db), 2004);
    QSqlQuery q = query(db);
    // Also with the catalog attached read-only by the same batch.
    for (const char* procedure : {"sp_rebuild_all_indexes", "sp_update_all_statistcs"})
        QVERIFY2(
            q.exec(QStringLiteral("SELECT name FROM master.dbo.sysdatabases; EXEC ") + procedure),
            qPrintable(q.lastError().text()));
}

void TstShippedData::closeYearCarriesBalances() {
    const QString db =
        restore(names::PrototypeBackup, "Inchidere_2004", "Societate_Dat", "Societate_Log");
    // Balances exist for A and C. Documents 1 and 2 fall in 2004, the second at its last second,
    // and document 3 opens 2005 with D's movement.
    instance_->exec(
        "INSERT INTO An (An) VALUES (2004);"
        "INSERT INTO Articole (Cod, Denumire, UM) VALUES ('A', 'Ciment', 'sac');"
        "INSERT INTO Articole (Cod, Denumire, UM) VALUES ('B', 'Var', 'sac');"
        "INSERT INTO Articole (Cod, Denumire, UM) VALUES ('C', 'Nisip', 't');"
        "INSERT INTO Articole (Cod, Denumire, UM) VALUES ('D', 'Pietris', 't');"
        "INSERT INTO Parteneri (Denumire) VALUES ('Furnizor');"
        "INSERT INTO SolduriInitiale (IdArticol, Data, Cantitate, Valoare) VALUES (1, '2004-01-01 "
        "00:00:00.000', 10, 100);"
        "INSERT INTO SolduriInitiale (IdArticol, Data, Cantitate, Valoare) VALUES (3, "
        "'2004-01-01', 5, 50);"
        "INSERT INTO Documente (Tip, Numar, Data, IdPartener) VALUES ('NIR', '1', '2004-03-01', 1);"
        "INSERT INTO Documente (Tip, Numar, Data, IdPartener) VALUES ('FACT', '2', '2004-12-31 "
        "23:59:59.000', 1);"
        "INSERT INTO Documente (Tip, Numar, Data, IdPartener) VALUES ('NIR', '3', '2005-01-01', 1);"
        "INSERT INTO Miscari (IdDocument, IdArticol, Sens, Cantitate, Pret) VALUES (1, 1, 1, 20, "
        "10);"
        "INSERT INTO Miscari (IdDocument, IdArticol, Sens, Cantitate, Pret) VALUES (1, 2, 1, 7, 3);"
        "INSERT INTO Miscari (IdDocument, IdArticol, Sens, Cantitate, Pret) VALUES (2, 1, -1, 25, "
        "10);"
        "INSERT INTO Miscari (IdDocument, IdArticol, Sens, Cantitate, Pret) VALUES (2, 3, -1, 5, "
        "10);"
        "INSERT INTO Miscari (IdDocument, IdArticol, Sens, Cantitate, Pret) VALUES (3, 4, 1, 9, 2)",
        db);

    // As the console calls it: a stored procedure with an integer and a date-time bound.
    QSqlQuery q = query(db);
    // The year and the opening date are passed as bound values, not written into the text.
    QVERIFY(q.prepare("EXEC CloseY ?, ?"));
    q.addBindValue(2005);
    q.addBindValue(QDateTime(QDate(2005, 1, 1), QTime(0, 0)));
    QVERIFY2(q.exec(), qPrintable(q.lastError().text()));

    // The closing replaces the year with 2005.
    QCOMPARE(instance_->rows("SELECT An FROM An", db), (QList<QVariantList>{{2005}}));
    // A: 10 + 20 - 25 = 5 (value 100 + 200 - 250); B: 7 (21); C: 5 - 5 = 0 gets no row; D's
    // movement belongs to the new year and stays where it is.
    const QList<QVariantList> balances = instance_->rows(
        "SELECT a.Cod, s.Cantitate, s.Valoare, julianday(s.Data) = julianday('2005-01-01') "
        "FROM SolduriInitiale s INNER JOIN Articole a ON a.IdArticol = s.IdArticol ORDER BY a.Cod",
        db);
    QCOMPARE(balances.size(), 2);
    QCOMPARE(balances[0][0].toString(), QStringLiteral("A"));
    QCOMPARE(balances[0][1].toDouble(), 5.0);
    QCOMPARE(balances[0][2].toDouble(), 50.0);
    QCOMPARE(balances[0][3].toInt(), 1);
    QCOMPARE(balances[1][0].toString(), QStringLiteral("B"));
    QCOMPARE(balances[1][1].toDouble(), 7.0);
    QCOMPARE(balances[1][2].toDouble(), 21.0);
    // The closed year's documents and movements are deleted; only document 3 and D's movement
    // remain.
    QCOMPARE(instance_->rows("SELECT Numar FROM Documente", db), (QList<QVariantList>{{"3"}}));
    QCOMPARE(instance_->rows("SELECT IdArticol FROM Miscari", db), (QList<QVariantList>{{4}}));
}

void TstShippedData::spaceReport() {
    const QString db =
        restore(names::PrototypeBackup, "Spatiu_2004", "Societate_Dat", "Societate_Log");
    // 512 partners of about 200 bytes each.
    instance_->exec(
        "INSERT INTO Parteneri (Denumire) VALUES ('" + QString(200, QLatin1Char('x')) + "')", db);
    // Nine self-copies double the single row each time, giving 2^9 = 512 rows.
    for (int i = 0; i < 9; ++i)
        instance_->exec("INSERT INTO Parteneri (Denumire) SELECT Denumire FROM Parteneri", db);
    QSqlQuery q = query(db);
    QVERIFY2(q.exec("sp_check_all_object_space "), qPrintable(q.lastError().text()));
    const QSqlRecord record = q.record();
    // The report has six columns, in this order and with these names.
    QCOMPARE(record.count(), 6);
    QStringList columns;
    for (int i = 0; i < record.count(); ++i)
        columns << record.fieldName(i);
    QCOMPARE(columns, (QStringList{"name", "rows", "reserved", "data", "index_size", "unused"}));

    // Each size column must read "<number> KB".
    const QRegularExpression kb("^(\\d+) KB$");
    QStringList tables;
    while (q.next()) {
        const QString table = q.value(0).toString();
        tables << table;
        // The reported row count equals the table's actual count.
        QCOMPARE(q.value(1).toInt(), count("SELECT COUNT(*) FROM [" + table + "]", db));
        int sizes[4];
        for (int c = 2; c < 6; ++c) {
            const auto match = kb.match(q.value(c).toString());
            QVERIFY2(match.hasMatch(), qPrintable(q.value(c).toString()));
            sizes[c - 2] = match.captured(1).toInt();
        }
        QCOMPARE(sizes[1] + sizes[2] + sizes[3], sizes[0]); // reserved = data + index + unused
        if (table == "Parteneri")
            QVERIFY(sizes[1] >= 512 * 200 / 1024);
    }
    // Every table listed here must appear in the report.
    for (const char* table :
         {"An", "Articole", "Parteneri", "Documente", "Miscari", "SolduriInitiale"})
        QVERIFY2(tables.contains(table), table);
}

void TstShippedData::demonstrationCompany() {
    // Restored under the database name the programs use, with lower-case logical names.
    const QString db =
        restore(names::DemoBackup, names::DemoDatabase, "societate_dat", "societate_log");
    QCOMPARE(instance_->rows("SELECT An FROM An", db), (QList<QVariantList>{{2003}}));
    QVERIFY(count("SELECT COUNT(*) FROM Articole", db) >= 3);
    QVERIFY(count("SELECT COUNT(*) FROM Parteneri", db) >= 2);
    // At least three documents dated within 2003, bounded by julianday on both sides.
    QVERIFY(count("SELECT COUNT(*) FROM Documente WHERE julianday(Data) >= julianday('2003-01-01') "
                  "AND julianday(Data) < julianday('2004-01-01')",
                  db) >= 3);
    QVERIFY(count("SELECT COUNT(*) FROM Miscari", db) > 0);
}

QTEST_GUILESS_MAIN(TstShippedData)
#include "tst_shippeddata.moc"
