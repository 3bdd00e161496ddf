// RESTORE and BACKUP of a padded company database against the fastest copy of the same bytes:
//   RESTORE of a backup into a new database, files relocated  vs  copying the backup file
//   BACKUP of the database into a new file                    vs  copying the data file
// The yardstick is a kernel copy (copy_file_range) followed by fdatasync of the copy: what a
// durable copy costs at the least. The plain kernel copy's ratio is printed beside it. Both
// operations check every page (structure, and the checksums recorded in the backup) and make
// their result durable. Goal: at most 1.2 times the durable copy. Medians of runs taken in turn.
//
//   bench_backup [--runs N] [--sizes MB,MB,...] [--prototype PATH]
#include "bench/benchcopy.h"
#include "common/names.h"
#include "common/platformpaths.h"
#include "common/servermanager.h"
#include "server/instances.h"
#include "server/session.h"
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

namespace {

const QString Instance = QStringLiteral("Bench");
const QString Server = QStringLiteral("(local)\\Bench");
const QString Password = QStringLiteral("bench-Pass-1");
constexpr double Goal = 1.2;

// Pads the database: a table of random text (about 3 KB a row) grown in steps of at most
// 2000 rows until the data file reaches `bytes`.
void pad(const QString& database, const QString& dataFile, qint64 bytes) {
    auto session = dbs::Session::connect({Server, names::SetupLogin, Password, false, database});
    session->execute(QStringLiteral("CREATE TABLE Umplutura (Id int IDENTITY(1,1) PRIMARY KEY, "
                                    "Text varchar(4000) NOT NULL)"));
    session->execute(QStringLiteral("INSERT INTO Umplutura (Text) VALUES (hex(randomblob(1500)))"));
    while (QFileInfo(dataFile).size() < bytes) {
        session->execute(QStringLiteral("INSERT INTO Umplutura (Text) SELECT hex(randomblob(1500)) "
                                        "FROM Umplutura LIMIT 2000"));
    }
}

bool measure(srv::ServerManager& manager, const QString& prototype, const QString& files,
             const QString& scratch, int runs, qint64 bytes) {
    const QString database = QStringLiteral("Umplut_%1").arg(bytes >> 20);
    const QString dataFile = platform::join(files, database + QStringLiteral(".mdf"));
    manager.restoreDatabase(
        database, prototype,
        srv::relocationList({{QStringLiteral("Societate_Dat"), dataFile},
                             {QStringLiteral("Societate_Log"),
                              platform::join(files, database + QStringLiteral(".ldf"))}}),
        true);
    pad(database, dataFile, bytes);
    const QString backup = platform::join(scratch, database + QStringLiteral(".bak"));
    manager.backupDatabase(database, backup);

    auto target = [&](int i, const char* suffix) {
        return platform::join(files,
                              QStringLiteral("Copie_%1.%2").arg(i).arg(QLatin1String(suffix)));
    };
    auto removeCopy = [&](int i) { QFile::remove(target(i, "copy")); };
    const QString copy = QStringLiteral("Copie_%1");
    const QList<double> restore = bench::mediansInTurn(
        runs, {{[](int) {},
                [&](int i) {
                    manager.restoreDatabase(
                        copy.arg(i), backup,
                        srv::relocationList({{QStringLiteral("Societate_Dat"), target(i, "mdf")},
                                             {QStringLiteral("Societate_Log"), target(i, "ldf")}}),
                        true);
                },
                [&](int i) { manager.dropDatabase(copy.arg(i)); }},
               {[](int) {}, [&](int i) { bench::kernelCopy(backup, target(i, "copy"), true); },
                removeCopy},
               {[](int) {}, [&](int i) { bench::kernelCopy(backup, target(i, "copy"), false); },
                removeCopy}});
    const QString archive = platform::join(scratch, QStringLiteral("bsd"));
    const QList<double> backupTimes = bench::mediansInTurn(
        runs, {{[](int) {}, [&](int) { manager.backupDatabase(database, archive); },
                [&](int) { QFile::remove(archive); }},
               {[](int) {}, [&](int i) { bench::kernelCopy(dataFile, target(i, "copy"), true); },
                removeCopy},
               {[](int) {}, [&](int i) { bench::kernelCopy(dataFile, target(i, "copy"), false); },
                removeCopy}});
    const bool a =
        bench::line(QStringLiteral("RESTORE WITH MOVE into a new db"),
                    QFileInfo(backup).size() / 1048576.0, restore[0], restore[1], restore[2], Goal);
    const bool b = bench::line(QStringLiteral("BACKUP DATABASE to a new file"),
                               QFileInfo(dataFile).size() / 1048576.0, backupTimes[0],
                               backupTimes[1], backupTimes[2], Goal);
    manager.dropDatabase(database);
    QFile::remove(backup);
    return a && b;
}

int run(const QString& prototype, int runs, const QList<qint64>& sizes) {
    QTemporaryDir root;
    const QString files = root.path() + QStringLiteral("/files");
    const QString scratch = root.path() + QStringLiteral("/scratch");
    QDir().mkpath(files);
    QDir().mkpath(scratch);
    qputenv("DBINSTANCE_ROOT", QFile::encodeName(root.path() + QStringLiteral("/instances")));
    dbs::instances::create(Instance, Password);
    srv::ServerManager manager;
    manager.connect(Server, names::SetupLogin, Password);
    std::printf("%d runs per figure, medians, each workload in turn\n", runs);
    bench::header();
    bool met = true;
    for (qint64 bytes : sizes)
        met = measure(manager, prototype, files, scratch, runs, bytes) && met;
    manager.disconnect();
    dbs::instances::drop(Instance, true);
    return met ? 0 : 3;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Restore and backup of a padded company database against a durable kernel copy."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("runs"), QStringLiteral("Runs per measurement (median)."),
                      QStringLiteral("N"), QStringLiteral("5")});
    parser.addOption({QStringLiteral("sizes"), QStringLiteral("Sizes of the padded data file."),
                      QStringLiteral("MB,..."), QStringLiteral("50,200")});
    parser.addOption(
        {QStringLiteral("prototype"),
         QStringLiteral("The prototype backup (default: prototip beside this program)."),
         QStringLiteral("PATH")});
    parser.process(app);

    QString prototype = parser.value(QStringLiteral("prototype"));
    if (prototype.isEmpty())
        prototype = platform::join(QCoreApplication::applicationDirPath(), names::PrototypeBackup);
    const int runs = std::max(1, parser.value(QStringLiteral("runs")).toInt());
    QList<qint64> sizes;
    for (const QString& s : parser.value(QStringLiteral("sizes")).split(u','))
        sizes << (std::max<qint64>(1, s.toLongLong()) << 20);
    try {
        return run(prototype, runs, sizes);
    } catch (const srv::ServerError& e) {
        std::fprintf(stderr, "%s\n", e.what());
    } catch (const dbs::SqlError& e) {
        std::fprintf(stderr, "%d %s\n", e.number(), e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    return 1;
}
