// Killing the server's process at any instant of CREATE / DROP DATABASE, RESTORE (over an
// existing database and into new files) and BACKUP WITH INIT leaves the old state or the new
// one: after the next logon every registered database has its files and reads soundly, no file
// is left that no database owns, and the operation can be run again.
//
// A child process runs one operation in a loop; the test kills it (SIGKILL) at a random moment,
// logs on, and checks. CRASH_TRIALS sets the kills per operation (3 by default; the soak script
// in tools/ runs 100).
#include "server/session.h"
#include "tests/server/sessionhelpers.h"
#include "tests/support/tempinstance.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QThread>
#include <QtTest>
#include <iostream>
#include <sqlite3.h>

using namespace dbs;

namespace {

// The files an operation works with, all in one folder.
struct Files {
    QString folder;
    QString device(const char* name) const { return folder + "/" + name + ".bak"; }
    QString file(const QString& name) const { return folder + "/" + name; }
};

QString restoreInto(const QString& device, const QString& folder, const QString& stem) {
    return QStringLiteral("RESTORE DATABASE [Tinta] FROM DISK = N'%1' WITH MOVE N'Sursa' TO "
                          "N'%2/%3.mdf', MOVE N'Sursa_log' TO N'%2/%3.ldf', REPLACE")
        .arg(device, folder, stem);
}

// Child: one operation for ever, "ready" once it has gone round once.
int runForever(const QString& operation, const Files& f) {
    try {
        for (int round = 0;; ++round) {
            auto s = sa();
            if (operation == u"create") {
                s->execute("CREATE DATABASE [Noua] ON PRIMARY (NAME = N'Noua', FILENAME = N'" +
                           f.file("Noua.mdf") + "') LOG ON (NAME = N'Noua_log', FILENAME = N'" +
                           f.file("Noua.ldf") + "')");
                s->execute("DROP DATABASE [Noua]");
            } else if (operation == u"restore") {
                // Over the database in its own files, then moved to other files: both kinds.
                s->execute(restoreInto(f.device("a"), f.folder, "tinta"));
                s->execute(restoreInto(f.device("b"), f.folder, "tinta2"));
            } else {
                s->execute("BACKUP DATABASE [Sursa] TO DISK = N'" + f.device("c") + "' WITH INIT");
            }
            if (round == 0)
                std::cout << "ready" << std::endl;
        }
    } catch (const SqlError& e) {
        std::cout << "failed " << e.number() << " " << e.message().toStdString() << std::endl;
        return 1;
    }
}

// Whether SQLite finds the file sound (after a logon has rolled back what its log held).
bool soundFile(const QString& path) {
    sqlite3* db = nullptr;
    bool ok = false;
    const QByteArray uri = "file:" + QFile::encodeName(path) + "?immutable=1";
    if (sqlite3_open_v2(uri.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) ==
        SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            ok = QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))) == "ok";
        sqlite3_finalize(stmt);
    }
    sqlite3_close_v2(db);
    return ok;
}

struct Counts {
    int kills = 0;
    int damaged = 0;       // databases that do not read soundly, or hold neither state
    int withoutFiles = 0;  // registrations naming a missing file
    int leftovers = 0;     // files no database or backup owns
    int failedRetries = 0; // the operation refused after the crash
    QStringList details;
};

} // namespace

class TstCrash : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void killedOperations_data();
    void killedOperations();

private:
    void check(const QString& operation, Counts& counts);
    std::unique_ptr<TempInstance> instance_;
    Files files_;
};

void TstCrash::initTestCase() {
    instance_ = std::make_unique<TempInstance>();
    files_.folder = instance_->folder("date");
    // Two backups of the same database with different rows (a few MB: the copy takes a while),
    // and the database Tinta restored from the first.
    instance_->exec("CREATE DATABASE [Sursa] ON PRIMARY (NAME = N'Sursa', FILENAME = N'" +
                    files_.file("Sursa.mdf") + "') LOG ON (NAME = N'Sursa_log', FILENAME = N'" +
                    files_.file("Sursa.ldf") + "')");
    instance_->exec("CREATE TABLE Stare (Versiune varchar(10), Umplutura varchar(4000))", "Sursa");
    instance_->exec("INSERT INTO Stare VALUES ('a', hex(randomblob(1500)))", "Sursa");
    for (int i = 0; i < 10; ++i)
        instance_->exec("INSERT INTO Stare SELECT Versiune, Umplutura FROM Stare", "Sursa");
    instance_->exec("BACKUP DATABASE [Sursa] TO DISK = N'" + files_.device("a") + "'");
    instance_->exec("UPDATE Stare SET Versiune = 'b'", "Sursa");
    instance_->exec("BACKUP DATABASE [Sursa] TO DISK = N'" + files_.device("b") + "'");
    instance_->exec(restoreInto(files_.device("a"), files_.folder, "tinta"));
}

void TstCrash::killedOperations_data() {
    QTest::addColumn<QString>("operation");
    QTest::newRow("create and drop") << "create";
    QTest::newRow("restore") << "restore";
    QTest::newRow("backup with init") << "backup";
}

void TstCrash::killedOperations() {
    QFETCH(QString, operation);
    const int trials = qMax(1, qEnvironmentVariableIntValue("CRASH_TRIALS") > 0
                                   ? qEnvironmentVariableIntValue("CRASH_TRIALS")
                                   : 3);
    Counts counts;
    for (int trial = 0; trial < trials; ++trial) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("CRASH_CHILD", operation);
        env.insert("CRASH_FOLDER", files_.folder);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForStarted());
        QVERIFY(child.waitForReadyRead(60000));
        const QByteArray line = child.readLine().trimmed();
        QVERIFY2(line == "ready", line.constData());
        QThread::msleep(QRandomGenerator::global()->bounded(200u));
        child.kill();
        QVERIFY(child.waitForFinished(60000));
        ++counts.kills;
        check(operation, counts);
    }
    qInfo("%s: %d kills, %d damaged databases, %d registrations without files, %d leftover "
          "files, %d failed retries",
          qPrintable(operation), counts.kills, counts.damaged, counts.withoutFiles,
          counts.leftovers, counts.failedRetries);
    QCOMPARE(counts.details, QStringList());
}

void TstCrash::check(const QString& operation, Counts& counts) {
    // The logon finishes or undoes what the killed process left.
    auto s = sa();
    QSet<QString> owned = {files_.device("a"), files_.device("b"), files_.device("c")};
    const auto registered =
        s->execute("SELECT name, filename, logfilename FROM master.dbo.sysdatabases WHERE dbid > 1")
            .resultSets.value(0)
            .rows;
    for (const QVariantList& row : registered) {
        const QString name = row.value(0).toString();
        const QString data = row.value(1).toString(), log = row.value(2).toString();
        owned << data << log;
        if (!QFileInfo::exists(data) || !QFileInfo::exists(log)) {
            ++counts.withoutFiles;
            counts.details << name + ": registered without its files";
            continue;
        }
        QString state;
        try {
            const auto rows =
                sa(name)->execute(name == u"Tinta" ? "SELECT DISTINCT Versiune FROM Stare"
                                                   : "SELECT count(*) FROM sys_users");
            state = rows.resultSets.value(0).rows.value(0).value(0).toString();
        } catch (const SqlError& e) {
            state = "error " + e.message();
        }
        if (!soundFile(data) || (name == u"Tinta" && state != u"a" && state != u"b")) {
            ++counts.damaged;
            counts.details << name + ": damaged (" + state + ")";
        }
    }
    QDirIterator it(files_.folder, QDir::Files | QDir::Hidden);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!owned.contains(path)) {
            ++counts.leftovers;
            counts.details << "left over: " + QFileInfo(path).fileName();
            QFile::remove(path); // so that the next trial counts its own
        }
    }
    for (const QString& entry : QDir(instance_->root() + "/Lumeda").entryList(QDir::Files)) {
        if (entry != u"master.mdf" && entry != u"mastlog.ldf") {
            ++counts.leftovers;
            counts.details << "left over in the instance folder: " + entry;
        }
    }
    // The operation runs again from the state found.
    const auto retry = [&](const QString& sql) {
        QString why;
        if (failure([&] { sa()->execute(sql); }, &why) != 0) {
            ++counts.failedRetries;
            counts.details << "retry: " + why;
        }
    };
    if (operation == u"create") {
        if (!s->execute("SELECT name FROM master.dbo.sysdatabases WHERE name = 'Noua'")
                 .resultSets.value(0)
                 .rows.isEmpty())
            retry("DROP DATABASE [Noua]");
        retry("CREATE DATABASE [Noua] ON PRIMARY (NAME = N'Noua', FILENAME = N'" +
              files_.file("Noua.mdf") + "') LOG ON (NAME = N'Noua_log', FILENAME = N'" +
              files_.file("Noua.ldf") + "')");
        retry("DROP DATABASE [Noua]");
    } else if (operation == u"restore") {
        retry(restoreInto(files_.device("b"), files_.folder, "tinta"));
    } else {
        if (QFileInfo::exists(files_.device("c")))
            retry("RESTORE VERIFYONLY FROM DISK = N'" + files_.device("c") + "'");
        retry("BACKUP DATABASE [Sursa] TO DISK = N'" + files_.device("c") + "' WITH INIT");
    }
}

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsSet("CRASH_CHILD"))
        return runForever(qEnvironmentVariable("CRASH_CHILD"),
                          Files{qEnvironmentVariable("CRASH_FOLDER")});
    QCoreApplication app(argc, argv);
    TstCrash test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_crash.moc"
