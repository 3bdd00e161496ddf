// Batches against the sqlite3 shell: the same INSERTs on a copy of the same data file, with
// the same journal mode (TRUNCATE) and synchronous setting, each side in a child process of
// its own so its peak memory can be read.
//   one per batch: N batches of one INSERT each (each commits on its own)
//   one batch:     one batch of N INSERTs inside BEGIN TRAN / COMMIT (the cost of reading and
//                  running statements, not of N commits)
// Prints per figure: size, our time, the shell's time, the ratio and whether the goal is met.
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
    double seconds = 0;
    long peakKb = 0;
};

QString insert(int i) {
    return QStringLiteral("INSERT INTO t (a, b) VALUES (%1, 'nume %1')").arg(i);
}

// Runs fn in a child process; its time as it measured it, its peak resident memory.
template <typename Fn> Run inChild(Fn fn) {
    int pipeFd[2];
    if (pipe(pipeFd) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFd[0]);
        const double s = fn();
        (void)!write(pipeFd[1], &s, sizeof s);
        _exit(0);
    }
    close(pipeFd[1]);
    Run r;
    (void)!read(pipeFd[0], &r.seconds, sizeof r.seconds);
    close(pipeFd[0]);
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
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
    Run r = inChild([&] {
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
        waitpid(child, &status, 0);
        return t.nsecsElapsed() / 1e9;
    });
    // the shell is the grandchild: its peak is read by a second run of it under wait4
    const pid_t child = fork();
    if (child == 0) {
        FILE* in = freopen(scriptPath.constData(), "r", stdin);
        FILE* out = freopen("/dev/null", "w", stdout);
        (void)in;
        (void)out;
        QFile::remove(copy);
        QFile::copy(dataFile, copy);
        execlp("sqlite3", "sqlite3", dbPath.constData(), nullptr);
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    wait4(child, &status, 0, &usage);
    r.peakKb = usage.ru_maxrss;
    QFile::remove(copy);
    QFile::remove(copy + QStringLiteral(".sql"));
    return r;
}

void report(const char* figure, int size, const Run& ours, const Run& theirs, double goal,
            double memoryGoal) {
    const double ratio = theirs.seconds > 0 ? ours.seconds / theirs.seconds : 0;
    const double memory = theirs.peakKb > 0 ? double(ours.peakKb) / double(theirs.peakKb) : 0;
    const bool met = ratio <= goal && (memoryGoal <= 0 || memory <= memoryGoal);
    std::printf(
        "%-14s %7d  ours %8.3f s  shell %8.3f s  ratio %5.2f (goal %.1f)  peak %6ld / "
        "%6ld KiB  ratio %5.2f%s  goal %s\n",
        figure, size, ours.seconds, theirs.seconds, ratio, goal, ours.peakKb, theirs.peakKb, memory,
        memoryGoal > 0 ? QStringLiteral(" (goal %1)").arg(memoryGoal).toUtf8().constData() : "",
        met ? "met" : "MISSED");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    TempInstance instance;
    int round = 0;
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
    std::printf(
        "figure            size  time (ours / sqlite3 shell)  peak memory (ours / shell)\n");
    std::fflush(stdout); // the children inherit the buffer
    for (int n : {1000, 2000, 4000}) {
        QString dataFile;
        const QString name = fresh(dataFile);
        QString script;
        for (int i = 0; i < n; ++i)
            script += insert(i) + QStringLiteral(";\n");
        const Run theirs = shell(dataFile, script);
        const Run ours = inChild([&] {
            auto s = session(name);
            QElapsedTimer t;
            t.start();
            for (int i = 0; i < n; ++i)
                s->execute(insert(i));
            return t.nsecsElapsed() / 1e9;
        });
        report("one per batch", n, ours, theirs, 2.0, 0);
    }
    for (int n : {25000, 50000, 100000}) {
        QString dataFile;
        const QString name = fresh(dataFile);
        QString script = QStringLiteral("BEGIN;\n");
        for (int i = 0; i < n; ++i)
            script += insert(i) + QStringLiteral(";\n");
        script += QStringLiteral("COMMIT;\n");
        const Run theirs = shell(dataFile, script);
        const Run ours = inChild([&] {
            QString batch = QStringLiteral("BEGIN TRAN\n");
            for (int i = 0; i < n; ++i)
                batch += insert(i) + u'\n';
            batch += QStringLiteral("COMMIT\n");
            auto s = session(name);
            QElapsedTimer t;
            t.start();
            s->execute(batch);
            return t.nsecsElapsed() / 1e9;
        });
        report("one batch", n, ours, theirs, 1.5, 2.0);
    }
    return 0;
}
