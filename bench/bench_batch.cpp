// Batches against the sqlite3 shell: the same INSERTs on a copy of the same data file, with
// the same journal mode (TRUNCATE) and synchronous setting, each side in a child process of
// its own so its peak memory can be read.
//   one per batch: N batches of one INSERT each (each commits on its own)
//   one batch:     one batch of N INSERTs inside BEGIN TRAN / COMMIT (the cost of reading and
//                  running statements, not of N commits)
// Prints per figure: size, our time, the shell's time (medians of runs taken in turn), the
// ratio, the peak memories (the highest of the runs) and whether the goal is met.
//   build/bin/bench_batch [--one-batch]
#include "server/session.h"
#include "tests/support/tempinstance.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct Run {
    double seconds = 0; // wall time
    long peakKb = 0;
    double cpu = 0; // user + system time of the process doing the work
};

double cpuSeconds(const struct rusage& u) {
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
           u.ru_stime.tv_usec / 1e6;
}

double selfCpu() {
    struct rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return cpuSeconds(u);
}

QString insert(int i) {
    return QStringLiteral("INSERT INTO t (a, b) VALUES (%1, 'nume %1')").arg(i);
}

// Runs fn in a child process: the time fn measured, the child's peak resident memory (or the
// peak fn reports, for a child of its own).
template <typename Fn> Run inChild(Fn fn) {
    int pipeFd[2];
    if (pipe(pipeFd) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFd[0]);
        const Run r = fn();
        (void)!write(pipeFd[1], &r, sizeof r);
        _exit(0);
    }
    close(pipeFd[1]);
    Run r;
    (void)!read(pipeFd[0], &r, sizeof r);
    close(pipeFd[0]);
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    if (r.peakKb == 0)
        r.peakKb = usage.ru_maxrss;
    return r;
}

std::unique_ptr<dbs::Session> session(const QString& database) {
    return dbs::Session::connect({QStringLiteral("(local)\\Lumeda"), QStringLiteral("sa"),
                                  QStringLiteral("pelmarind"), false, database});
}

// The shell on a copy of the data file the server made, reading the same statements.
Run shell(const QString& dataFile, const QString& script) {
    const QString copy = dataFile + QStringLiteral(".shell");
    QFile::remove(copy);
    QFile::copy(dataFile, copy);
    QFile f(copy + QStringLiteral(".sql"));
    f.open(QIODevice::WriteOnly);
    f.write("PRAGMA journal_mode=TRUNCATE;\n");
    f.write(script.toUtf8());
    f.close();
    const QByteArray dbPath = QFile::encodeName(copy);
    const QByteArray scriptPath = QFile::encodeName(copy + QStringLiteral(".sql"));
    const Run r = inChild([&] {
        QElapsedTimer t;
        t.start();
        const pid_t child = fork();
        if (child == 0) {
            FILE* in = freopen(scriptPath.constData(), "r", stdin);
            FILE* out = freopen("/dev/null", "w", stdout);
            (void)in;
            (void)out;
            execlp("sqlite3", "sqlite3", dbPath.constData(), nullptr);
            _exit(127);
        }
        int status = 0;
        struct rusage usage {};
        wait4(child, &status, 0, &usage);
        return Run{t.nsecsElapsed() / 1e9, usage.ru_maxrss, cpuSeconds(usage)};
    });
    QFile::remove(copy);
    QFile::remove(copy + QStringLiteral(".sql"));
    return r;
}

Run median(QList<Run> runs) {
    std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.cpu < b.cpu; });
    Run m = runs[runs.size() / 2];
    std::sort(runs.begin(), runs.end(),
              [](const Run& a, const Run& b) { return a.seconds < b.seconds; });
    m.seconds = runs[runs.size() / 2].seconds;
    long peak = 0;
    for (const Run& r : runs)
        peak = std::max(peak, r.peakKb);
    m.peakKb = peak;
    return m;
}

// The goal is judged on processor time: the machine is shared, and wall time then measures the
// neighbours as much as the work. Wall time is printed beside it.
void report(const char* figure, int size, const Run& ours, const Run& theirs, double goal,
            double memoryGoal) {
    const double ratio = theirs.cpu > 0 ? ours.cpu / theirs.cpu : 0;
    const double wall = theirs.seconds > 0 ? ours.seconds / theirs.seconds : 0;
    const double memory = theirs.peakKb > 0 ? double(ours.peakKb) / double(theirs.peakKb) : 0;
    const bool met = ratio <= goal && (memoryGoal <= 0 || memory <= memoryGoal);
    std::printf("%-14s %7d  cpu %7.3f / %7.3f s = %5.2f (goal %.1f)  wall %7.3f / %7.3f s = "
                "%5.2f  peak %6ld / %6ld KiB = %5.2f%s  %s\n",
                figure, size, ours.cpu, theirs.cpu, ratio, goal, ours.seconds, theirs.seconds, wall,
                ours.peakKb, theirs.peakKb, memory,
                memoryGoal > 0 ? QStringLiteral(" (goal %1)").arg(memoryGoal).toUtf8().constData()
                               : "",
                met ? "goal met" : "goal MISSED");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // --one-batch: only the figures of one batch (the others wait on the disk for minutes)
    const bool oneBatchOnly = app.arguments().contains(QStringLiteral("--one-batch"));
    TempInstance instance;
    int round = 0;
    // --profile: one batch of 100,000 INSERTs in this process only, for a profiler
    const bool profile = app.arguments().contains(QStringLiteral("--profile"));
    auto fresh = [&](QString& dataFile) {
        const QString name = QStringLiteral("Bench%1").arg(++round);
        instance.exec(QStringLiteral("CREATE DATABASE [%1]").arg(name));
        instance.exec(QStringLiteral("CREATE TABLE t (a int, b varchar(20))"), name);
        dataFile = instance
                       .scalar(QStringLiteral("SELECT filename FROM master..sysdatabases "
                                              "WHERE name = '%1'")
                                   .arg(name))
                       .toString();
        return name;
    };
    std::printf("figure            size  ours / sqlite3 shell: processor time, wall time, peak "
                "memory (medians of runs in turn)\n");
    std::fflush(stdout); // the children inherit the buffer
    for (int n : {1000, 2000, 4000}) {
        if (oneBatchOnly)
            break;
        QList<Run> ours, theirs;
        for (int run = 0; run < 3; ++run) {
            QString dataFile;
            const QString name = fresh(dataFile);
            QString script;
            for (int i = 0; i < n; ++i)
                script += insert(i) + QStringLiteral(";\n");
            theirs << shell(dataFile, script);
            ours << inChild([&] {
                auto s = session(name);
                QElapsedTimer t;
                t.start();
                const double cpu = selfCpu();
                for (int i = 0; i < n; ++i)
                    s->execute(insert(i));
                return Run{t.nsecsElapsed() / 1e9, 0, selfCpu() - cpu};
            });
        }
        report("one per batch", n, median(ours), median(theirs), 2.0, 0);
    }
    if (profile) {
        QString dataFile;
        const QString name = fresh(dataFile);
        QString batch = QStringLiteral("BEGIN TRAN\n");
        for (int i = 0; i < 100000; ++i)
            batch += insert(i) + u'\n';
        batch += QStringLiteral("COMMIT\n");
        session(name)->execute(batch);
        return 0;
    }
    for (int n : {25000, 50000, 100000}) {
        QList<Run> ours, theirs;
        for (int run = 0; run < 5; ++run) {
            QString dataFile;
            const QString name = fresh(dataFile);
            QString script = QStringLiteral("BEGIN;\n");
            for (int i = 0; i < n; ++i)
                script += insert(i) + QStringLiteral(";\n");
            script += QStringLiteral("COMMIT;\n");
            theirs << shell(dataFile, script);
            QString batch = QStringLiteral("BEGIN TRAN\n");
            for (int i = 0; i < n; ++i)
                batch += insert(i) + u'\n';
            batch += QStringLiteral("COMMIT\n");
            ours << inChild([&] {
                auto s = session(name);
                QElapsedTimer t;
                t.start();
                const double cpu = selfCpu();
                s->execute(batch);
                return Run{t.nsecsElapsed() / 1e9, 0, selfCpu() - cpu};
            });
        }
        report("one batch", n, median(ours), median(theirs), 1.5, 2.0);
    }
    return 0;
}
