// Brindal end to end on a temporary instance. Each test copies the program with the shipped
// backups into a private folder and runs it from there: its program folder is the folder of
// its executable, so the restored database files land in that private folder.
#include "common/clientpath.h"
#include "common/names.h"
#include "installer/frminstall.h"
#include "installer/installtexts.h"
#include "server/instances.h"
#include "server/session.h"
#include "tests/support/tempinstance.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <algorithm>
#include <optional>

namespace {

// Holds the outcome of one child run of Brindal.
struct Run {
    // This stays -1 when the process did not exit normally (see `runBrindal`).
    int exitCode = -1;
    QStringList lines; // standard output, one status text a line
    QString errors;    // standard error

    // The line the program writes when a step fails; the platform may add warnings around it.
    QString errorLine() const {
        const auto all = errors.split('\n');
        for (const QString& line : all) {
            if (line.startsWith("Error: ")) {
                return line;
            }
        }
        return {};
    }
};

// Returns true if a connection with these credentials opens and false on an `SqlError`; any other
// exception is not caught here.
bool loginWorks(const QString& login, const QString& password) {
    try {
        dbs::Session::connect({names::DefaultServer, login, password, false, {}});
        return true;
    } catch (const dbs::SqlError&) {
        return false;
    }
}

} // namespace

class TestBrindal : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void freshInstanceIsProvisioned();
    void secondRunKeepsData();
    void stoppedInstanceChangesNothing();
    void missingDemoBackupStopsAtSecondRestore();
    void windowShowsLastStep_data();
    void windowShowsLastStep();

private:
    // A private program folder holding Brindal and the named shipped backups.
    QString programFolder(const QStringList& backups);
    Run runBrindal(const QString& folder);

    // Optional so that `init` builds a fresh instance for every test and `cleanup` destroys it.
    std::optional<TempInstance> instance_;
};

void TestBrindal::init() {
    instance_.emplace();
}

void TestBrindal::cleanup() {
    instance_.reset();
}

// Copies Brindal and the named backups from the shipped folder. Any earlier copy is removed first
// because `QFile::copy` does not overwrite an existing file.
QString TestBrindal::programFolder(const QStringList& backups) {
    // A "]" in the program folder's path must survive the restores' relocation lists.
    const QString folder = instance_->folder(QStringLiteral("program [v2]"));
    const QDir shipped(TempInstance::programFolder());
    for (const QString& file : QStringList{QStringLiteral("Brindal")} + backups) {
        const QString target = QDir(folder).filePath(file);
        QFile::remove(target);
        if (!QFile::copy(shipped.filePath(file), target)) {
            qFatal("cannot copy %s", qPrintable(shipped.filePath(file)));
        }
    }
    // Gives the owner read, write and execute rights so the copied program can be started.
    QFile(QDir(folder).filePath(QStringLiteral("Brindal")))
        .setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return folder;
}

Run TestBrindal::runBrindal(const QString& folder) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the program's window run without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.start(QDir(folder).filePath(QStringLiteral("Brindal")), {});
    // Waits with no time limit (-1); the output is read only after the process has ended.
    process.waitForFinished(-1);
    Run run;
    // A crash gives -1 instead of the meaningless exit code.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // Dropping empty parts removes the empty piece left after the final newline.
    run.lines = QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    run.errors = QString::fromUtf8(process.readAllStandardError());
    return run;
}

void TestBrindal::freshInstanceIsProvisioned() {
    const QString folder = programFolder({names::AdminBackup, names::DemoBackup});
    const Run run = runBrindal(folder);
    QCOMPARE(run.errorLine(), QString());
    QCOMPARE(run.exitCode, 0);
    // Each restore's line is followed by its progress, "<text> n%", rising to 100.
    QStringList steps;
    QMap<QString, QList<int>> percents;
    for (const QString& line : run.lines) {
        // A progress line is a step text ending in "..." followed by a space, digits and "%". For
        // example, "X... 40%" captures "X..." and 40; any other line is taken as a step.
        const auto m = QRegularExpression("^(.*\\.\\.\\.) (\\d+)%$").match(line);
        if (m.hasMatch()) {
            // Each progress line must follow its own step. `value` on index -1 gives an empty
            // string, so progress before any step fails here.
            QCOMPARE(steps.value(steps.size() - 1), m.captured(1));
            percents[m.captured(1)] << m.captured(2).toInt();
        } else {
            steps << line;
        }
    }
    QCOMPARE(steps, (QStringList{inst::Connecting.text, inst::CreatingAdmin.text,
                                 inst::RestoringAdmin.text, inst::CreatingDemo.text,
                                 inst::Disconnecting.text, inst::Finished.text}));
    // Progress comes as the in-process driver's notifications; Qt's ODBC driver hands over no
    // message while a statement runs, so over ODBC the lines carry no percent.
    const bool withProgress =
        client::chooseDriver(names::DefaultServer, client::setting()) == client::Driver::InProcess;
    // `QMap` keys come in key order, not run order, which is why "CreatingDemo" is listed before
    // "RestoringAdmin".
    QCOMPARE(percents.keys(),
             withProgress ? (QStringList{inst::CreatingDemo.text, inst::RestoringAdmin.text})
                          : QStringList());
    for (const QList<int>& rising : percents) {
        QVERIFY(std::is_sorted(rising.begin(), rising.end()));
        QCOMPARE(rising.last(), 100);
    }

    const QStringList databases = instance_->databases();
    QVERIFY(databases.contains(names::AdminDatabase));
    QVERIFY(databases.contains(names::DemoDatabase));
    // The shipped contents came along; the live files went into the instance's own folder,
    // and the program folder holds only what was shipped.
    QCOMPARE(instance_->scalar("SELECT count(*) FROM Admin", names::AdminDatabase).toInt(), 1);
    const QDir own(dbs::instances::find("Lumeda")->folder);
    for (const char* file : {"AdmVirel.mdf", "AdmVirel.ldf", "Test_2003.mdf", "Test_2003.ldf"})
        QVERIFY2(QFile::exists(own.filePath(file)), file);
    // The program folder holds only the three copied files; no database file was written there.
    QCOMPARE(QDir(folder).entryList(QDir::Files), (QStringList{"AdmVirel", "Brindal", "Demo"}));

    QVERIFY(loginWorks(names::ServiceLogin, names::ServicePassword));
    QCOMPARE(dbs::instances::find("Lumeda")->loginMode, dbs::instances::Mixed);
    QStringList roles;
    // `ORDER BY` makes the roles' order fixed, so they can be compared as a list.
    for (const QVariantList& row : instance_->rows("SELECT role FROM master.dbo.sys_srvrolemembers "
                                                   "WHERE login = 'Virel' ORDER BY role")) {
        roles << row.value(0).toString();
    }
    QCOMPARE(roles, (QStringList{"bulkadmin", "dbcreator", "diskadmin", "processadmin",
                                 "securityadmin", "serveradmin", "setupadmin", "sysadmin"}));
}

// Changes made between two runs must survive the second run. Its status lines show the kept steps
// in place of the restores.
void TestBrindal::secondRunKeepsData() {
    const QString folder = programFolder({names::AdminBackup, names::DemoBackup});
    QCOMPARE(runBrindal(folder).exitCode, 0);
    instance_->exec("INSERT INTO Societati (Societate, Exercitiu, ModalitateCalcul) "
                    "VALUES ('Alfa', 2004, 'LIFO')",
                    names::AdminDatabase);
    instance_->exec("UPDATE An SET An = 2099", names::DemoDatabase);

    const Run second = runBrindal(folder);
    QCOMPARE(second.errorLine(), QString());
    QCOMPARE(second.exitCode, 0);
    QCOMPARE(second.lines,
             (QStringList{inst::Connecting.text, inst::CreatingAdmin.text, inst::KeptAdmin.text,
                          inst::KeptDemo.text, inst::Disconnecting.text, inst::Finished.text}));
    QCOMPARE(instance_
                 ->scalar("SELECT count(*) FROM Societati WHERE Societate = 'Alfa' AND "
                          "Exercitiu = 2004",
                          names::AdminDatabase)
                 .toInt(),
             1);
    QCOMPARE(instance_->scalar("SELECT An FROM An", names::DemoDatabase).toInt(), 2099);
}

void TestBrindal::stoppedInstanceChangesNothing() {
    const QString folder = programFolder({names::AdminBackup, names::DemoBackup});
    const QStringList before = instance_->databases();
    dbs::instances::stop("Lumeda");
    const Run run = runBrindal(folder);
    // The instance is restarted before any check, so a failing check cannot leave it stopped for
    // the following tests.
    dbs::instances::start("Lumeda");

    QVERIFY(run.exitCode != 0);
    QVERIFY2(run.errorLine().startsWith("Error: 17 "), qPrintable(run.errors));
    QCOMPARE(run.lines, QStringList{inst::Connecting.text});
    // Nothing was changed: the same databases exist and the service login does not.
    QCOMPARE(instance_->databases(), before);
    QVERIFY(!loginWorks(names::ServiceLogin, names::ServicePassword));
}

void TestBrindal::missingDemoBackupStopsAtSecondRestore() {
    // With only the admin backup shipped, the run fails on the demo restore, and the last status
    // line is that step.
    const Run run = runBrindal(programFolder({names::AdminBackup}));
    QVERIFY(run.exitCode != 0);
    QVERIFY2(QRegularExpression("^Error: \\d+ \\S").match(run.errorLine()).hasMatch(),
             qPrintable(run.errors));
    // `value` returns an empty string when no lines were written, instead of asserting.
    QCOMPARE(run.lines.value(run.lines.size() - 1), inst::CreatingDemo.text);

    // The admin database and the service login created before the failure are kept.
    const QStringList databases = instance_->databases();
    QVERIFY(databases.contains(names::AdminDatabase));
    QVERIFY(!databases.contains(names::DemoDatabase));
    QVERIFY(loginWorks(names::ServiceLogin, names::ServicePassword));
}

// The window in this process: the status line and the bar show the step the run ended on.
void TestBrindal::windowShowsLastStep_data() {
    QTest::addColumn<bool>("running");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("error");
    QTest::newRow("completed") << true << inst::Finished.text << 100 << 0;
    // With the server stopped, the window stays on the connecting step with an empty bar and error
    // 17.
    QTest::newRow("server stopped") << false << inst::Connecting.text << 0 << 17;
}

void TestBrindal::windowShowsLastStep() {
    QFETCH(bool, running);
    QFETCH(QString, status);
    QFETCH(int, value);
    QFETCH(int, error);
    const QString folder = programFolder({names::AdminBackup, names::DemoBackup});
    if (!running) {
        dbs::instances::stop("Lumeda");
    }
    frmInstall form(folder);
    // The checks come straight after `Form_Load` returns, so by then the run has ended and the
    // window shows its final state.
    form.Form_Load();
    QCOMPARE(form.windowTitle(), QStringLiteral("Instalare Baze de Date"));
    QVERIFY(form.isVisible());
    QCOMPARE(form.findChild<QLabel*>("lblStatus")->text(), status);
    QCOMPARE(form.findChild<QProgressBar*>("pbMain")->value(), value);
    // No failure counts as error 0, as the "completed" row expects.
    QCOMPARE(form.failure() ? form.failure()->number() : 0, error);
    if (!running) {
        dbs::instances::start("Lumeda");
    }
}

QTEST_MAIN(TestBrindal)
#include "tst_brindal.moc"
