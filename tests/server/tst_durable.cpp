// A backup, a restore and a database creation are on disk when they report success: the new
// file's bytes are synced before its name points at them, and its folder is synced after the
// rename. The file-system calls are watched through their seam.
#include "server/backupfile.h"
#include "server/durable.h"
#include "tests/server/backupforge.h"
#include "tests/server/sessionhelpers.h"
#include "tests/support/tempinstance.h"

#include <QDir>
#include <QFileInfo>
#include <QtTest>
#include <unistd.h>

namespace {

// Records each call as "sync <path>", "rename <from> <to>", "folder <path>" and makes it.
class Recorder : public dbs::durable::Calls {
public:
    QStringList calls;
    int syncFile(int fd) override {
        char link[4096] = {};
        const QByteArray proc = "/proc/self/fd/" + QByteArray::number(fd);
        const ssize_t n = ::readlink(proc.constData(), link, sizeof link - 1);
        calls << "sync " + QString::fromLocal8Bit(link, n > 0 ? int(n) : 0);
        return Calls::syncFile(fd);
    }
    int rename(const QString& from, const QString& to) override {
        calls << "rename " + from + " " + to;
        return Calls::rename(from, to);
    }
    int syncFolder(const QString& folder) override {
        calls << "folder " + folder;
        return Calls::syncFolder(folder);
    }
};

// Where `call` comes in the list (-1 when it never does).
int position(const QStringList& calls, const QString& call) {
    return int(calls.indexOf(call));
}

} // namespace

class TstDurable : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void backupSyncsRenamesSyncsFolder();
    void newBackupIsNamedOnlyWhenOnDisk();
    void restoreSyncsImageBeforeItReplacesAnything();
    void creationSyncsFolders();

private:
    std::unique_ptr<TempInstance> instance_;
    Recorder recorder_;
    QString folder_;
};

void TstDurable::initTestCase() {
    instance_ = std::make_unique<TempInstance>();
    folder_ = instance_->folder("date");
    QVERIFY(makeDatabase(folder_ + "/imagine.mdf", 20, 300));
}

void TstDurable::init() {
    recorder_.calls.clear();
    dbs::durable::setCalls(&recorder_);
}

void TstDurable::cleanup() {
    dbs::durable::setCalls(nullptr);
}

void TstDurable::backupSyncsRenamesSyncsFolder() {
    const QString device = folder_ + "/copie.bak";
    dbs::backupfile::SetInfo info;
    info.databaseName = "Imagine";
    info.files = {{"d", "/x/d.mdf", false, 1}, {"l", "/x/l.ldf", true, 0}};
    dbs::backupfile::write(device, true, info, folder_ + "/imagine.mdf", device + ".writing-t");
    QCOMPARE(recorder_.calls,
             QStringList({"sync " + device + ".writing-t",
                          "rename " + device + ".writing-t " + device, "folder " + folder_}));
}

void TstDurable::newBackupIsNamedOnlyWhenOnDisk() {
    // A new backup file has no name while it is written (nothing a crash could leave behind),
    // and gets it once synced; its folder is synced after.
    const QString folder = instance_->folder("noi");
    dbs::backupfile::SetInfo info;
    info.databaseName = "Imagine";
    info.files = {{"d", "/x/d.mdf", false, 1}, {"l", "/x/l.ldf", true, 0}};
    dbs::backupfile::write(folder + "/nou.bak", false, info, folder_ + "/imagine.mdf");
    QCOMPARE(recorder_.calls.size(), 2);
    QVERIFY2(recorder_.calls[0].startsWith("sync ") && recorder_.calls[0].endsWith("(deleted)"),
             qPrintable(recorder_.calls[0]));
    QCOMPARE(recorder_.calls[1], "folder " + folder);
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{"nou.bak"});
    QCOMPARE(dbs::backupfile::read(folder + "/nou.bak").size(), 1);
}

void TstDurable::restoreSyncsImageBeforeItReplacesAnything() {
    instance_->exec("CREATE DATABASE [Sursa] ON (NAME = N'Sursa', FILENAME = N'" + folder_ +
                    "/sursa.mdf') LOG ON (NAME = N'Sursa_log', FILENAME = N'" + folder_ +
                    "/sursa.ldf')");
    const QString device = folder_ + "/sursa.bak";
    instance_->exec("BACKUP DATABASE [Sursa] TO DISK = N'" + device + "'");
    recorder_.calls.clear();
    sa()->execute("RESTORE DATABASE [Copie] FROM DISK = N'" + device +
                  "' WITH MOVE N'Sursa' TO N'" + folder_ + "/copie.mdf', MOVE N'Sursa_log' TO N'" +
                  folder_ + "/copie.ldf'");
    const QStringList& calls = recorder_.calls;
    const int rename = int(std::find_if(calls.begin(), calls.end(),
                                        [](const QString& c) { return c.startsWith("rename "); }) -
                           calls.begin());
    QVERIFY2(rename < calls.size(), qPrintable(calls.join('\n')));
    const QString temporary = calls[rename].section(' ', 1, 1);
    QCOMPARE(calls[rename], "rename " + temporary + " " + folder_ + "/copie.mdf");
    // The image, then its empty log, are on disk before the rename; the folder after it.
    QVERIFY(position(calls, "sync " + temporary) >= 0);
    QVERIFY(position(calls, "sync " + temporary) < rename);
    QVERIFY(position(calls, "sync " + folder_ + "/copie.ldf") < rename);
    QVERIFY(calls.indexOf("folder " + folder_, rename) > rename);
}

void TstDurable::creationSyncsFolders() {
    sa()->execute("CREATE DATABASE [Noua] ON (NAME = N'Noua', FILENAME = N'" + folder_ +
                  "/noua.mdf') LOG ON (NAME = N'Noua_log', FILENAME = N'" + folder_ +
                  "/noua.ldf')");
    QVERIFY(recorder_.calls.contains("folder " + folder_));
    recorder_.calls.clear();
    sa()->execute("DROP DATABASE [Noua]");
    QVERIFY(!QFileInfo::exists(folder_ + "/noua.mdf"));
    QVERIFY(recorder_.calls.contains("folder " + folder_));
}

QTEST_GUILESS_MAIN(TstDurable)
#include "tst_durable.moc"
