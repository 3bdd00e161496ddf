// Creating a company the way the console does (in-process: the console's creation function on
// its administration connection) from a prototype padded to each size, against the fastest
// durable copy of the prototype file: a kernel copy followed by fdatasync. The plain kernel
// copy's ratio is printed beside it. Goal: at most 1.3 times the durable copy. Medians of runs
// taken in turn.
//
//   bench_creation [--runs N] [--sizes MB,MB,...]
#include "bench/benchcopy.h"
#include "common/names.h"
#include "common/platformpaths.h"
#include "common/servermanager.h"
#include "console/companies/companycreation.h"
#include "console/companies/companydeletion.h"
#include "console/shell/adminconnection.h"
#include "server/session.h"
#include "tests/support/tempinstance.h"
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

// The ratio allowed to creation's median over the durable copy's median; the exit code is 3 when
// any size misses it.
constexpr double Goal = 1.3;
const QString Server = QStringLiteral("(local)\\Lumeda");

// Opens a new session on each call; used as a temporary, the session closes when its one statement
// ends.
std::unique_ptr<dbs::Session> sa(const QString& database = {}) {
    return dbs::Session::connect(
        {Server, names::SetupLogin, names::SetupPassword, false, database});
}

// A prototype backup padded to about `bytes` in folder `program`, named as the shipped one.
void paddedPrototype(TempInstance& instance, const QString& program, qint64 bytes) {
    // Restores the shipped prototype under the name Umplut, which is padded, backed up and dropped
    // again for each size.
    instance.restoreShipped(names::PrototypeBackup, QStringLiteral("Umplut"));
    auto session = sa(QStringLiteral("Umplut"));
    // The seed row matters: the padding step copies rows from the table itself, so on an empty
    // table it would add nothing and the loop below would never end.
    session->execute(QStringLiteral("CREATE TABLE Umplutura (Id int IDENTITY(1,1) PRIMARY KEY, "
                                    "Text varchar(4000) NOT NULL)"));
    session->execute(QStringLiteral("INSERT INTO Umplutura (Text) VALUES (hex(randomblob(1500)))"));
    // The path comes from the server, so the loop can watch the file's real size.
    const QString dataFile =
        session
            ->execute(QStringLiteral("SELECT filename FROM master.dbo.sysdatabases WHERE "
                                     "name = 'Umplut'"))
            .resultSets[0]
            .rows[0][0]
            .toString();
    // Each step adds as many rows as the table holds, at most 2000: 1, 2, 4, ... 1024, 2048, then
    // 4048, 6048 and so on. Each row carries 3000 hex characters, so the file can overshoot
    // `bytes` by up to about 6 MB.
    while (QFileInfo(dataFile).size() < bytes)
        session->execute(QStringLiteral("INSERT INTO Umplutura (Text) SELECT hex(randomblob(1500)) "
                                        "FROM Umplutura LIMIT 2000"));
    // Closes the Umplut connection before the backup and the drop.
    session.reset();
    const QString prototype = platform::join(program, names::PrototypeBackup);
    // Removes the previous size's prototype first, so the file whose size is reported comes from
    // this backup alone.
    QFile::remove(prototype);
    sa()->execute(QStringLiteral("BACKUP DATABASE [Umplut] TO DISK = N'%1'").arg(prototype));
    sa()->execute(QStringLiteral("DROP DATABASE [Umplut]"));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Company creation from a padded prototype against a durable kernel copy."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("runs"), QStringLiteral("Runs per measurement (median)."),
                      QStringLiteral("N"), QStringLiteral("5")});
    parser.addOption({QStringLiteral("sizes"), QStringLiteral("Sizes of the padded prototype."),
                      QStringLiteral("MB,..."), QStringLiteral("50,500")});
    parser.process(app);
    // A value that is not a number reads as 0, and runs never falls below 1.
    const int runs = std::max(1, parser.value(QStringLiteral("runs")).toInt());
    try {
        TempInstance instance;
        instance.provision();
        admin::openAdminConnection(Server);
        msg::ScriptedMessageDialog dialog;
        files::ScriptedFileChooser chooser;
        AppContext ctx{dialog, dialog, chooser};
        ctx.serverName = ctx.managementServer = Server;
        ctx.programFolder = instance.folder(QStringLiteral("program"));
        const QString files = instance.folder(QStringLiteral("files"));
        std::printf("%d runs per figure, medians, each workload in turn\n", runs);
        bench::header();
        bool met = true;
        for (const QString& size : parser.value(QStringLiteral("sizes")).split(u',')) {
            // Megabytes to bytes: "50" becomes 50 << 20 = 52,428,800; a value of 0 or not a number
            // becomes 1 MB.
            const qint64 bytes = std::max<qint64>(1, size.toLongLong()) << 20;
            paddedPrototype(instance, ctx.programFolder, bytes);
            const QString prototype = platform::join(ctx.programFolder, names::PrototypeBackup);
            const auto company = [&](int i) {
                return companies::NewCompany{QStringLiteral("BENCH%1").arg(i), 2004,
                                             QStringLiteral("FIFO"), files, files};
            };
            const auto copy = [&](int i) { return files + QStringLiteral("/copie%1").arg(i); };
            // Three workloads: the console's creation, the durable kernel copy and the plain copy;
            // the third function of each undoes the second, so every run begins from the same
            // state.
            const QList<double> t = bench::mediansInTurn(
                runs, {{[](int) {}, [&](int i) { companies::createFromPrototype(ctx, company(i)); },
                        [&](int i) {
                            // Removes the company's record through the administration connection,
                            // then drops the database the creation made.
                            admin::execute(companies::deleteStatement(company(i).name,
                                                                      QStringLiteral("2004")));
                            sa()->execute(
                                QStringLiteral("DROP DATABASE [%1]").arg(company(i).database()));
                        }},
                       {[](int) {}, [&](int i) { bench::kernelCopy(prototype, copy(i), true); },
                        [&](int i) { QFile::remove(copy(i)); }},
                       {[](int) {}, [&](int i) { bench::kernelCopy(prototype, copy(i), false); },
                        [&](int i) { QFile::remove(copy(i)); }}});
            // met is and-ed after the call, so every size is measured and printed even after one
            // misses the goal.
            met = bench::line(QStringLiteral("company creation (console path)"),
                              QFileInfo(prototype).size() / 1048576.0, t[0], t[1], t[2], Goal) &&
                  met;
        }
        admin::closeAdminConnection();
        // Exit code 0 when every size met the goal, 3 when any missed, 1 after an error.
        return met ? 0 : 3;
    } catch (const srv::ServerError& e) {
        std::fprintf(stderr, "%d %s\n", e.number(), e.what());
    } catch (const dbs::SqlError& e) {
        std::fprintf(stderr, "%d %s\n", e.number(), e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    return 1;
}
