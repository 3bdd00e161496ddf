// Progress of BACKUP and RESTORE WITH STATS: the steps a statement reports, and their arrival
// through the QtSql driver while the statement still runs.
#include "server/qtdriver.h"
#include "server/session.h"
#include "tests/support/tempinstance.h"

#include <QDir>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

namespace {

// Every message a batch sends, in order.
class MessageLog : public dbs::ResultSink {
public:
    // Only the text of each message is kept, in arrival order; result sets, rows and completion
    // are ignored, so a test can check both the percent lines and which line comes last.
    void resultSet(const QList<dbs::Column>&) override {}
    void row(const QVariantList&) override {}
    void done(qint64, bool) override {}
    void message(const dbs::Message& m) override { texts << m.text; }
    QStringList texts;
};

// The percents of the "n percent processed." lines among texts.
QList<int> percents(const QStringList& texts) {
    // Anchored at both ends, so a line must be exactly a number and the phrase. "30 percent
    // processed." yields 30, but the closing summary line or the phrase without its dot yields
    // nothing. Being static, the pattern is compiled once for all calls.
    static const QRegularExpression line(QStringLiteral("^(\\d+) percent processed\\.$"));
    QList<int> out;
    for (const QString& t : texts)
        if (const auto m = line.match(t); m.hasMatch())
            out << m.captured(1).toInt();
    return out;
}

} // namespace

// Each data-driven slot pairs with its _data slot. instance_ runs the setup statements, and
// scratch_ holds every backup device and database file the rows write.
class TstProgress : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void steps_data();
    void steps();
    void badStats_data();
    void badStats();
    void driverDeliversWhileRunning();

private:
    std::unique_ptr<dbs::Session> session();
    // Devices and moved database files all go into the scratch folder, which QTemporaryDir removes
    // when the test object is destroyed.
    QString device(const QString& name) const { return QDir(scratch_.path()).filePath(name); }
    TempInstance instance_;
    QTemporaryDir scratch_;
};

// Runs once before any row. It creates Firma, fills Pad and writes base.bak, which the restore row
// of steps reads.
void TstProgress::initTestCase() {
    QVERIFY(scratch_.isValid());
    instance_.exec("CREATE DATABASE Firma");
    // About 4 MB: two stretches of the copy and more.
    instance_.exec("CREATE TABLE Pad (Id int, Txt varchar(4000))", "Firma");
    // Inserts 1100 rows of 4000 characters in one transaction. steps counts on this bulk when it
    // expects the closing line to report more than 1000 pages.
    instance_.exec(
        "BEGIN TRAN DECLARE @i int = 0 WHILE @i < 1100 BEGIN INSERT INTO Pad VALUES (@i, "
        "REPLICATE('x', 4000)) SET @i = @i + 1 END COMMIT",
        "Firma");
    instance_.exec(QStringLiteral("BACKUP DATABASE Firma TO DISK = '%1' WITH INIT")
                       .arg(device(QStringLiteral("base.bak"))));
}

// Every call opens a new connection as sa, so no row inherits the state of an earlier one.
std::unique_ptr<dbs::Session> TstProgress::session() {
    dbs::ConnectOptions o;
    o.server = QStringLiteral("(local)\\Lumeda");
    o.login = QStringLiteral("sa");
    o.password = QStringLiteral("pelmarind");
    return dbs::Session::connect(o);
}

void TstProgress::steps_data() {
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QList<int>>("expected");
    QTest::addColumn<QString>("closing");
    const QString base = device(QStringLiteral("base.bak"));
    // A bare STATS means a step of 10, which gives ten lines from 10 to 100.
    QTest::newRow("backup, default step")
        << QStringLiteral("BACKUP DATABASE Firma TO DISK = '%1' WITH INIT, STATS")
               .arg(device(QStringLiteral("a.bak")))
        << QList<int>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100} << QStringLiteral("BACKUP DATABASE");
    // With STATS = 30 the steps are 30, 60 and 90. 100 is still reported even though 30 does not
    // divide it, so four lines are expected.
    QTest::newRow("restore, step not dividing 100")
        << QStringLiteral("RESTORE DATABASE Copie FROM DISK = '%1' WITH MOVE 'Firma' TO '%2', "
                          "MOVE 'Firma_log' TO '%3', STATS = 30, REPLACE")
               .arg(base, device(QStringLiteral("c.mdf")), device(QStringLiteral("c.ldf")))
        << QList<int>{30, 60, 90, 100} << QStringLiteral("RESTORE DATABASE");
    // Without STATS no percent line may appear, but steps still checks the closing line.
    QTest::newRow("backup without stats: the closing line only")
        << QStringLiteral("BACKUP DATABASE Firma TO DISK = '%1' WITH NOINIT")
               .arg(device(QStringLiteral("a.bak")))
        << QList<int>{} << QStringLiteral("BACKUP DATABASE");
}

void TstProgress::steps() {
    QFETCH(QString, statement);
    QFETCH(QList<int>, expected);
    QFETCH(QString, closing);
    auto s = session();
    MessageLog log;
    // execute delivers every message of the batch into log before it returns.
    s->execute(statement, log);
    QCOMPARE(percents(log.texts), expected);
    // Guards the last() call below, which needs a non-empty list.
    QVERIFY(!log.texts.isEmpty());
    // The closing line comes last and names the pages of the image.
    static const QRegularExpression done(
        QStringLiteral("^(.*) successfully processed (\\d+) pages in [0-9.]+ seconds "
                       "\\([0-9.]+ MB/sec\\)\\.$"));
    // captured(1) is the statement kind, for example "BACKUP DATABASE". captured(2) is the page
    // count, which must exceed 1000 given the data made in initTestCase.
    const auto m = done.match(log.texts.last());
    QVERIFY2(m.hasMatch(), qPrintable(log.texts.last()));
    QCOMPARE(m.captured(1), closing);
    QVERIFY(m.captured(2).toInt() > 1000);
}

void TstProgress::badStats_data() {
    QTest::addColumn<QString>("options");
    QTest::newRow("zero") << QStringLiteral("STATS = 0");
    QTest::newRow("over 100") << QStringLiteral("STATS = 101");
    QTest::newRow("text") << QStringLiteral("STATS = 'many'");
}

// Each row gives a STATS value the statement must refuse. execute has to throw a SqlError whose
// message names STATS, and bad.bak must not exist afterwards, which shows the refusal came before
// the device was written.
void TstProgress::badStats() {
    QFETCH(QString, options);
    auto s = session();
    const QString target = device(QStringLiteral("bad.bak"));
    try {
        s->execute(
            QStringLiteral("BACKUP DATABASE Firma TO DISK = '%1' WITH %2").arg(target, options));
        // Reaching this line means the backup ran; QFAIL ends the row as failed.
        QFAIL("the backup ran");
    } catch (const dbs::SqlError& e) {
        QVERIFY2(e.message().contains(u"STATS"), qPrintable(e.message()));
    }
    QVERIFY(!QFileInfo::exists(target));
}

// The console runs statements on its window's thread: each step must reach it through the
// driver before exec() returns, in order, for a backup and for a restore.
void TstProgress::driverDeliversWhileRunning() {
    // The driver is registered before addDatabase so that DriverName resolves to it.
    dbs::qt::registerDriver();
    QSqlDatabase db = QSqlDatabase::addDatabase(dbs::qt::DriverName, QStringLiteral("progress"));
    // The whole connection string goes in as the database name; the driver reads it when open() is
    // called.
    db.setDatabaseName(QStringLiteral("Provider=SQLOLEDB.1;User ID=sa;Password=pelmarind;Initial "
                                      "Catalog=master;Data Source=(local)\\Lumeda"));
    QVERIFY2(db.open(), qPrintable(db.lastError().text()));
    QVERIFY(db.driver()->hasFeature(QSqlDriver::EventNotifications));
    // Only the message notification name is accepted; a subscription to any other name is refused.
    QVERIFY(!db.driver()->subscribeToNotification(QStringLiteral("other")));
    QVERIFY(db.driver()->subscribeToNotification(dbs::qt::MessageNotification));
    QStringList received;
    bool returned = false;
    QStringList lateOnes;
    // The handler checks the name and source of each notification and collects its text. Anything
    // that arrives after returned is set also lands in lateOnes, which must stay empty: every step
    // has to arrive while exec() is still running.
    const auto connection = QObject::connect(
        db.driver(), &QSqlDriver::notification,
        [&](const QString& name, QSqlDriver::NotificationSource source, const QVariant& payload) {
            QCOMPARE(name, QString::fromLatin1(dbs::qt::MessageNotification));
            QCOMPARE(source, QSqlDriver::SelfSource);
            received << payload.toString();
            if (returned)
                lateOnes << payload.toString();
        });
    // The restore reads d.bak, which the backup writes just before it, so the order of this array
    // matters.
    const QString statements[] = {
        QStringLiteral("BACKUP DATABASE Firma TO DISK = '%1' WITH INIT, STATS = 25")
            .arg(device(QStringLiteral("d.bak"))),
        QStringLiteral("RESTORE DATABASE Doi FROM DISK = '%1' WITH MOVE 'Firma' TO '%2', "
                       "MOVE 'Firma_log' TO '%3', STATS = 25")
            .arg(device(QStringLiteral("d.bak")), device(QStringLiteral("d.mdf")),
                 device(QStringLiteral("d.ldf")))};
    for (const QString& statement : statements) {
        received.clear();
        returned = false;
        QSqlQuery q(db);
        QVERIFY2(q.exec(statement), qPrintable(q.lastError().text()));
        returned = true;
        // STATS = 25 gives 25, 50, 75 and 100 for both statements, and the summary line comes
        // last.
        QCOMPARE(percents(received), (QList<int>{25, 50, 75, 100}));
        QVERIFY(received.last().contains(u"successfully processed"));
    }
    QVERIFY(lateOnes.isEmpty());
    // Without a subscription nothing comes.
    QVERIFY(db.driver()->unsubscribeFromNotification(dbs::qt::MessageNotification));
    received.clear();
    QSqlQuery q(db);
    QVERIFY(q.exec(statements[0]));
    QVERIFY(received.isEmpty());
    QObject::disconnect(connection);
    db.close();
}

QTEST_GUILESS_MAIN(TstProgress)
#include "tst_progress.moc"
