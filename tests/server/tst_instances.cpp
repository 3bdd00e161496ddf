/*
 * Tests the instance registry on a temporary server: turning a server text into an instance name,
 * checking names for new instances, stopping and starting an instance under an open session, and
 * dropping an instance with its files. resolve ties resolution to logon, so a text resolves
 * exactly when a login through it succeeds, and fails with code 17 otherwise. Slots run in
 * declaration order and share the instances created along the way, so the default instance made in
 * initTestCase is still there for every later slot.
 */
#include "server/instances.h"
#include "server/session.h"
#include "tests/server/sessionhelpers.h"
#include "tests/support/tempinstance.h"

#include <QSysInfo>
#include <QtTest>

using namespace dbs;

class TestInstances : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void resolve_data();
    void resolve();
    void names_data();
    void names();
    void stopAndStart();
    void drop();

private:
    std::unique_ptr<TempInstance> instance_;
};

void TestInstances::initTestCase() {
    instance_ = std::make_unique<TempInstance>();
    // The default instance is created so that rows naming only the local host, with no instance
    // part, have something to resolve to.
    instances::create("MSSQLSERVER", "pelmarind");
}

void TestInstances::resolve_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("instance");
    const QString host = QSysInfo::machineHostName();
    QTest::newRow("(local)") << "(local)\\Lumeda"
                             << "Lumeda";
    QTest::newRow("dot, other case") << ".\\LUMEDA"
                                     << "Lumeda";
    QTest::newRow("localhost") << "localhost\\lumeda"
                               << "Lumeda";
    QTest::newRow("loopback address") << "127.0.0.1\\Lumeda"
                                      << "Lumeda";
    QTest::newRow("host name") << host + "\\Lumeda"
                               << "Lumeda";
    QTest::newRow("host name, other case") << host.toUpper() + "\\Lumeda"
                                           << "Lumeda";
    // Blanks around the text are trimmed, and the host and instance parts match regardless of
    // case.
    QTest::newRow("blanks around") << "  (LOCAL)\\Lumeda "
                                   << "Lumeda";
    QTest::newRow("default instance") << "(local)"
                                      << "MSSQLSERVER";
    QTest::newRow("default instance by host") << host << "MSSQLSERVER";
    // Another machine and an unknown local name both resolve to nothing, and resolve then expects
    // logon to fail with code 17.
    QTest::newRow("another machine") << "server7\\Lumeda"
                                     << "";
    QTest::newRow("unknown instance") << "(local)\\Nimic"
                                      << "";
}

void TestInstances::resolve() {
    QFETCH(QString, server);
    QFETCH(QString, instance);
    const auto info = instances::resolve(server);
    QCOMPARE(info ? info->name : QString(), instance);
    // failure returns 0 when the call succeeds, so a row with an expected instance must also log
    // on.
    QCOMPARE(failure([&] { sa({}, server); }), instance.isEmpty() ? 17 : 0);
}

void TestInstances::names_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");
    // "lumeda" is refused only because an instance of that name already exists, so uniqueness
    // ignores case; "Abcdefghijklmnopq" has 17 characters and is refused for its length.
    QTest::newRow("existing, other case") << "lumeda" << false;
    QTest::newRow("path") << "../x" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("too long") << "Abcdefghijklmnopq" << false;
    QTest::newRow("new") << "Alta_2" << true;
}

void TestInstances::names() {
    QFETCH(QString, name);
    QFETCH(bool, valid);
    const int before = instances::list().size();
    // The list grows by one only for an accepted name, so a refused create leaves no partial
    // instance behind.
    QCOMPARE(failure([&] { instances::create(name, "x"); }) == 0, valid);
    QCOMPARE(instances::list().size(), before + (valid ? 1 : 0));
}

// The session opened before the stop is not reopened: it fails with 17 while the instance is
// stopped and works again once it is started. The instance is stopped as "LUMEDA" and looked up as
// "Lumeda", so names match regardless of case.
void TestInstances::stopAndStart() {
    auto open = sa();
    instances::stop("LUMEDA");
    QVERIFY(!instances::find("Lumeda")->running);
    QCOMPARE(failure([&] { sa(); }), 17);
    QCOMPARE(failure([&] { open->execute("SELECT 1"); }), 17);
    instances::start("Lumeda");
    QCOMPARE(failure([&] { open->execute("SELECT 1"); }), 0);
    QCOMPARE(failure([&] { sa(); }), 0);
}

void TestInstances::drop() {
    instances::create("Temporara", "pw");
    const QString files = instance_->folder("temporara");
    ConnectOptions o{"(local)\\Temporara", "sa", "pw", false, {}};
    Session::connect(o)->execute(
        QStringLiteral("CREATE DATABASE [B] ON (NAME = b, FILENAME = '%1/b.mdf') LOG ON (NAME = "
                       "b_log, FILENAME = '%1/b.ldf')")
            .arg(files));
    // Exactly two files, one data and one log, are expected, so the emptiness check after the drop
    // proves that both were removed.
    QCOMPARE(QDir(files).entryList(QDir::Files).size(), 2);
    // The instance is dropped under a lower-case name. The registry entry, the database files and
    // the instance's folder under root() all have to go.
    instances::drop("temporara");
    QVERIFY(!instances::find("Temporara"));
    QVERIFY(QDir(files).entryList(QDir::Files).isEmpty());
    QVERIFY(!QFileInfo::exists(instance_->root() + "/Temporara"));
}

QTEST_GUILESS_MAIN(TestInstances)
#include "tst_instances.moc"
