// Times what company creation and company backup cost against a plain file copy of the same
// bytes, on a company database padded to about 50 MB:
//   restore of a backup into a new database with its files relocated  vs  copying the backup file
//   backup of the database into a file                                 vs  copying the data file
// Each figure is the median of several runs; the program prints both ratios (goal: at most 1.5).
//
//   bench_backup [--runs N] [--size MB] [--prototype PATH]
#include "common/names.h"
#include "common/platformpaths.h"
#include "common/servermanager.h"
#include "server/instances.h"
#include "server/session.h"
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

const QString Instance = QStringLiteral("Bench");
const QString Server = QStringLiteral("(local)\\Bench");
const QString Password = QStringLiteral("bench-Pass-1");
const QString Database = QStringLiteral("Umplut_2004");

void say(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

double medianMs(int runs, const std::function<void(int)>& prepare,
                const std::function<void(int)>& timed, const std::function<void(int)>& cleanup) {
    QList<double> times;
    for (int i = 0; i < runs; ++i) {
        prepare(i);
        QElapsedTimer timer;
        timer.start();
        timed(i);
        times << timer.nsecsElapsed() / 1e6;
        cleanup(i);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void copyFile(const QString& from, const QString& to) {
    if (!QFile::copy(from, to))
        throw srv::ServerError(0, QStringLiteral("cannot copy %1 to %2").arg(from, to));
}

// Pads the database: a table of random text (about 3 KB a row) grown in steps of at most
// 2000 rows until the data file reaches `bytes`.
void pad(const QString& dataFile, qint64 bytes) {
    auto session = dbs::Session::connect({Server, names::SetupLogin, Password, false, Database});
    session->execute(QStringLiteral("CREATE TABLE Umplutura (Id int IDENTITY(1,1) PRIMARY KEY, "
                                    "Text varchar(4000) NOT NULL)"));
    session->execute(QStringLiteral("INSERT INTO Umplutura (Text) VALUES (hex(randomblob(1500)))"));
    while (QFileInfo(dataFile).size() < bytes) {
        session->execute(QStringLiteral("INSERT INTO Umplutura (Text) SELECT hex(randomblob(1500)) "
                                        "FROM Umplutura LIMIT 2000"));
    }
}

int run(const QString& prototype, int runs, qint64 bytes) {
    QTemporaryDir root;
    const QString files = root.path() + QStringLiteral("/files");
    QDir().mkpath(files);
    qputenv("DBINSTANCE_ROOT", QFile::encodeName(root.path() + QStringLiteral("/instances")));
    dbs::instances::create(Instance, Password);

    srv::ServerManager manager;
    manager.connect(Server, names::SetupLogin, Password);
    const QString dataFile = platform::join(files, Database + QStringLiteral(".mdf"));
    manager.restoreDatabase(
        Database, prototype,
        srv::relocationList({{QStringLiteral("Societate_Dat"), dataFile},
                             {QStringLiteral("Societate_Log"),
                              platform::join(files, Database + QStringLiteral(".ldf"))}}),
        true);
    say(QStringLiteral("padding %1 to %2 MB ...").arg(Database).arg(bytes >> 20));
    pad(dataFile, bytes);
    const QString backup = platform::join(root.path(), QStringLiteral("backup"));
    manager.backupDatabase(Database, backup);
    say(QStringLiteral("data file %1 MB, backup file %2 MB, %3 runs each")
            .arg(QFileInfo(dataFile).size() / 1048576.0, 0, 'f', 1)
            .arg(QFileInfo(backup).size() / 1048576.0, 0, 'f', 1)
            .arg(runs));

    auto target = [&](int i, const char* suffix) {
        return platform::join(files,
                              QStringLiteral("Copie_%1.%2").arg(i).arg(QLatin1String(suffix)));
    };
    auto nothing = [](int) {};
    auto removeCopy = [&](int i) { QFile::remove(target(i, "copy")); };

    const double restoreMs = medianMs(
        runs, nothing,
        [&](int i) {
            manager.restoreDatabase(
                QStringLiteral("Copie_%1").arg(i), backup,
                srv::relocationList({{QStringLiteral("Societate_Dat"), target(i, "mdf")},
                                     {QStringLiteral("Societate_Log"), target(i, "ldf")}}),
                true);
        },
        [&](int i) { manager.dropDatabase(QStringLiteral("Copie_%1").arg(i)); });
    const double copyBackupMs = medianMs(
        runs, nothing, [&](int i) { copyFile(backup, target(i, "copy")); }, removeCopy);

    const QString archive = platform::join(root.path(), QStringLiteral("bsd"));
    const double backupMs = medianMs(
        runs, nothing, [&](int) { manager.backupDatabase(Database, archive); },
        [&](int) { QFile::remove(archive); });
    const double copyDataMs = medianMs(
        runs, nothing, [&](int i) { copyFile(dataFile, target(i, "copy")); }, removeCopy);

    manager.disconnect();
    dbs::instances::drop(Instance);

    const double restoreRatio = restoreMs / copyBackupMs;
    const double backupRatio = backupMs / copyDataMs;
    say(QStringLiteral("restore with relocation %1 ms, copy of the backup file %2 ms: ratio %3")
            .arg(restoreMs, 0, 'f', 1)
            .arg(copyBackupMs, 0, 'f', 1)
            .arg(restoreRatio, 0, 'f', 2));
    say(QStringLiteral("backup %1 ms, copy of the data file %2 ms: ratio %3")
            .arg(backupMs, 0, 'f', 1)
            .arg(copyDataMs, 0, 'f', 1)
            .arg(backupRatio, 0, 'f', 2));
    say(QStringLiteral("goal (each ratio at most 1.5): %1")
            .arg(restoreRatio <= 1.5 && backupRatio <= 1.5 ? QStringLiteral("met")
                                                           : QStringLiteral("missed")));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Restore and backup of a padded company database against a plain file copy."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("runs"), QStringLiteral("Runs per measurement (median)."),
                      QStringLiteral("N"), QStringLiteral("5")});
    parser.addOption({QStringLiteral("size"), QStringLiteral("Size of the padded data file."),
                      QStringLiteral("MB"), QStringLiteral("50")});
    parser.addOption(
        {QStringLiteral("prototype"),
         QStringLiteral("The prototype backup (default: prototip beside this program)."),
         QStringLiteral("PATH")});
    parser.process(app);

    QString prototype = parser.value(QStringLiteral("prototype"));
    if (prototype.isEmpty())
        prototype = platform::join(QCoreApplication::applicationDirPath(), names::PrototypeBackup);
    const int runs = std::max(1, parser.value(QStringLiteral("runs")).toInt());
    const qint64 bytes = std::max<qint64>(1, parser.value(QStringLiteral("size")).toLongLong())
                         << 20;
    try {
        return run(prototype, runs, bytes);
    } catch (const srv::ServerError& e) {
        std::fprintf(stderr, "%s\n", e.what());
    } catch (const dbs::SqlError& e) {
        std::fprintf(stderr, "%d %s\n", e.number(), e.what());
    }
    return 1;
}
