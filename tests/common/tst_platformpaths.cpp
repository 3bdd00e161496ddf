// The platform's paths: drive roots, the temporary backup files, drive captions and the mount
// table filter behind the list of fixed drives.
#include "common/platformpaths.h"
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace platform;

class TstPlatformPaths : public QObject {
    Q_OBJECT
private slots:
    void paths();
    void mountedFoldersAreRoots();
    void lockFolderOfTheUser();
    void driveCaptions_data();
    void driveCaptions();
    void mountTable();
    void fixedCandidates_data();
    void fixedCandidates();
    void fixedDrivesAreReadyFolders();
};

void TstPlatformPaths::paths() {
    // join places exactly one separator between folder and file name.
    QCOMPARE(join("/srv/date", "ALFA_2004.mdf"), QStringLiteral("/srv/date/ALFA_2004.mdf"));
    QVERIFY(isDriveRoot("/"));
    // A root is accepted with a trailing separator. A missing folder and the empty string are
    // never roots.
    QVERIFY(isDriveRoot("/mnt/data/"));
    QVERIFY(!isDriveRoot("/no/such/folder"));
    QVERIFY(!isDriveRoot(""));
    // Both default folders must themselves be drive roots.
    QVERIFY(isDriveRoot(DefaultDataFolder) && isDriveRoot(DefaultLogFolder));
    // archivePath and prototypeCopyPath append "bsd" and "prototip" to the folder they are given.
    QCOMPARE(archivePath("/tmp/x"), QStringLiteral("/tmp/x/bsd"));
    QCOMPARE(prototypeCopyPath("/tmp/x"), QStringLiteral("/tmp/x/prototip"));
    // Without an argument, archivePath still ends in "/bsd". Its size must exceed 4, the length of
    // "/bsd" alone, so some folder must come before it.
    QVERIFY(archivePath().endsWith("/bsd") && archivePath().size() > 4);
    // Here shortPath returns the path unchanged, blanks included.
    QCOMPARE(shortPath("/a b/c"), QStringLiteral("/a b/c"));
}

// A folder where a file system is mounted is its drive's root, written with or without the
// trailing separator; a folder inside one is not.
void TstPlatformPaths::mountedFoldersAreRoots() {
    QVERIFY(isDriveRoot("/proc")); // procfs, mounted on every Linux machine
    QVERIFY(isMountPoint("/proc"));
    QVERIFY(isMountPoint("/"));
    // A folder made inside a temporary directory is an ordinary folder. Neither check may count it
    // as a root or mount point, and a path that does not exist is not a mount point either.
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath("data"));
    QVERIFY(!isDriveRoot(dir.path() + "/data"));
    QVERIFY(!isMountPoint(dir.path() + "/data"));
    QVERIFY(!isMountPoint(dir.path() + "/missing"));
}

// Without a session runtime folder the lock goes into the user's own cache folder, made when
// missing, and nothing warns.
void TstPlatformPaths::lockFolderOfTheUser() {
    // The three variables are saved first and restored before any comparison. A failing QCOMPARE
    // returns from the slot, and without this it would leave the process environment changed for
    // later tests.
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray home = qgetenv("HOME");
    const QByteArray cache = qgetenv("XDG_CACHE_HOME");
    QTemporaryDir dir;
    qputenv("HOME", QFile::encodeName(dir.path()));
    qunsetenv("XDG_CACHE_HOME");
    qunsetenv("XDG_RUNTIME_DIR");
    // Any warning logged from here to the end of the slot fails the test. This is what enforces
    // "nothing warns".
    QTest::failOnWarning(QRegularExpression(".*"));
    // HOME points at the temporary folder and no cache or runtime variable is set. The lock folder
    // must therefore be HOME/.cache, created by the call itself.
    const QString withoutRuntime = userLockFolder();
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir.path() + "/run"));
    // The runtime folder exists before the second call and must be returned as it is.
    QDir().mkpath(dir.path() + "/run");
    const QString withRuntime = userLockFolder();
    qputenv("HOME", home);
    // isNull tells an unset variable from an empty one. A cache variable that was unset simply
    // stays unset, since it was removed above.
    if (!cache.isNull())
        qputenv("XDG_CACHE_HOME", cache);
    if (!runtime.isNull())
        qputenv("XDG_RUNTIME_DIR", runtime);
    else
        qunsetenv("XDG_RUNTIME_DIR");
    QCOMPARE(withoutRuntime, dir.path() + "/.cache");
    QVERIFY(QFileInfo(withoutRuntime).isDir());
    QCOMPARE(withRuntime, dir.path() + "/run");
}

// Each row gives a mount point, a label and the expected caption. An empty label still leaves a
// trailing blank, and brackets inside the mount point are kept.
void TstPlatformPaths::driveCaptions_data() {
    QTest::addColumn<QString>("mountPoint");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("caption");
    QTest::newRow("labelled") << "/"
                              << "SYSTEM"
                              << "/ [SYSTEM]";
    QTest::newRow("no label") << "/mnt/date"
                              << ""
                              << "/mnt/date ";
    QTest::newRow("blanks and brackets") << "/mnt/my [disk]"
                                         << "Date 2"
                                         << "/mnt/my [disk] [Date 2]";
}

void TstPlatformPaths::driveCaptions() {
    QFETCH(QString, mountPoint);
    QFETCH(QString, label);
    QFETCH(QString, caption);
    QCOMPARE(driveCaption(mountPoint, label), caption);
    // folderRoot must undo driveCaption by stripping only the final label. "/mnt/my [disk] [Date
    // 2]" must give back "/mnt/my [disk]", and "/mnt/date " must give "/mnt/date".
    QCOMPARE(folderRoot(caption), mountPoint);
}

void TstPlatformPaths::mountTable() {
    // The empty line yields no entry, so four lines give three entries. "\\040" in the C++ literal
    // reaches the parser as the escape \040, which must decode to a blank.
    const QList<MountEntry> entries = parseMounts("proc /proc proc rw 0 0\n/dev/sda1 / ext4 rw 0 "
                                                  "0\n\n/dev/sdb1 /mnt/my\\040disk xfs rw 0 0\n");
    QCOMPARE(entries.size(), 3);
    QCOMPARE(entries[1].device, QStringLiteral("/dev/sda1"));
    QCOMPARE(entries[2].mountPoint, QStringLiteral("/mnt/my disk"));
    QCOMPARE(entries[2].type, QStringLiteral("xfs"));
}

// Device and file system type decide together. "/dev/sdc" looks like a disk but is refused with
// "udf", and "/dev/ram0" is under /dev yet refused.
void TstPlatformPaths::fixedCandidates_data() {
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("candidate");
    QTest::newRow("disk partition") << "/dev/sda1"
                                    << "ext4" << true;
    QTest::newRow("nvme") << "/dev/nvme0n1p2"
                          << "btrfs" << true;
    QTest::newRow("virtual disk") << "/dev/vda"
                                  << "ext4" << true;
    QTest::newRow("pseudo") << "proc"
                            << "proc" << false;
    QTest::newRow("tmpfs") << "tmpfs"
                           << "tmpfs" << false;
    QTest::newRow("ram disk") << "/dev/ram0"
                              << "ext2" << false;
    QTest::newRow("zram") << "/dev/zram0"
                          << "ext4" << false;
    QTest::newRow("loop image") << "/dev/loop3"
                                << "squashfs" << false;
    QTest::newRow("optical device") << "/dev/sr0"
                                    << "iso9660" << false;
    QTest::newRow("optical file system") << "/dev/sdc"
                                         << "udf" << false;
    QTest::newRow("network") << "server:/export"
                             << "nfs4" << false;
    QTest::newRow("network share") << "//host/share"
                                   << "cifs" << false;
    QTest::newRow("fuse") << "/dev/fuse"
                          << "fuse.sshfs" << false;
}

void TstPlatformPaths::fixedCandidates() {
    QFETCH(QString, device);
    QFETCH(QString, type);
    QFETCH(bool, candidate);
    // The mount point is the same in every row, so only device and type vary.
    QCOMPARE(isFixedCandidate({device, "/mnt/x", type}), candidate);
}

void TstPlatformPaths::fixedDrivesAreReadyFolders() {
    // Whatever this machine mounts: each drive is listed once and its root is a folder.
    QStringList devices;
    // fixedDrives reads this machine's live mount table. Each root must be an existing folder, and
    // no device may be listed twice.
    for (const Drive& drive : fixedDrives()) {
        QVERIFY(QFileInfo(drive.root).isDir());
        QVERIFY(!devices.contains(drive.device));
        devices << drive.device;
    }
}

// No application object is created, since none of these checks needs one.
QTEST_APPLESS_MAIN(TstPlatformPaths)
#include "tst_platformpaths.moc"
