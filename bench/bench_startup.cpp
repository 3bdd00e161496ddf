// Start-up of the console against a bare Qt window, both on the offscreen platform: the time
// from starting the program to its first window painted and flushed, and the resident memory
// once it has settled. Zaverud runs on a provisioned throw-away instance, so it opens its main
// window. The first flush is read from Qt's own painting log of each program (the same for
// both). Runs alternate between the two programs. Not a test: nothing asserts.
// A side figure sets the console's start over ODBC (through the instance's listener, served by
// this program) beside its start on the in-process driver.
//
//   bench_startup [--runs N]
//   bench_startup --perf FILE            one start of the console under perf record
//   bench_startup --profiler "CMD ARGS"  one start under another profiler (perf stat, strace)
#include "bench/benchline.h"
#include "tests/support/tempinstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <cstdio>
#include <optional>
#include <unistd.h>

namespace {

struct Start {
    double firstPaintMs = 0;
    double cpuMs = 0; // processor time the program had used when its window was flushed
    double residentMb = 0;
    double peakMb = 0;
};

std::optional<qint64> statusKb(qint64 pid, const char* key) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.simplified().split(' ').value(1).toLongLong();
    return std::nullopt;
}

// Time the process has run on a processor, from the scheduler's statistics (nanoseconds).
double cpuMs(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/schedstat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    return double(stat.readAll().split(' ').value(0).toLongLong()) / 1e6;
}

std::optional<Start> start(const QString& program, const QString& runtimeDir, int settleMs,
                           const QStringList& profiler = {},
                           const QString& client = QStringLiteral("inprocess")) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ZAVERUD_CLIENT"), client);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.widgets.painting=true"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir); // a lock file of its own
    process.setProcessEnvironment(env);
    process.setReadChannel(QProcess::StandardError);
    QElapsedTimer timer;
    timer.start();
    if (profiler.isEmpty()) {
        process.start(program, {});
    } else {
        // A process group of its own, so that Ctrl+C can be sent to the profiler and the
        // program together, as a terminal does.
        process.setChildProcessModifier([] { ::setpgid(0, 0); });
        process.start(profiler.first(), profiler.mid(1) << program);
    }
    if (!process.waitForStarted())
        return std::nullopt;
    std::optional<Start> result;
    QByteArray pending;
    while (!result && timer.elapsed() < 20000 && process.state() == QProcess::Running) {
        if (!process.waitForReadyRead(100))
            continue;
        pending += process.readAllStandardError();
        // The first flush of a top-level window to the screen.
        if (pending.contains("Flushing QRegion"))
            result = Start{double(timer.nsecsElapsed()) / 1e6, cpuMs(process.processId())};
        pending = pending.right(64);
    }
    if (result) {
        QThread::msleep(settleMs);
        process.readAllStandardError();
        const auto rss = statusKb(process.processId(), "VmRSS:");
        const auto peak = statusKb(process.processId(), "VmHWM:");
        if (rss && peak) {
            result->residentMb = double(*rss) / 1024.0;
            result->peakMb = double(*peak) / 1024.0;
        } else {
            result.reset();
        }
    }
    if (profiler.isEmpty()) {
        process.kill();
    } else {
        // As Ctrl+C: the profiler writes its record and ends the program it watches.
        ::kill(-pid_t(process.processId()), SIGINT);
        process.waitForFinished(10000);
    }
    process.waitForFinished();
    return result;
}

double median(QList<double> v) {
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v.at(v.size() / 2);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int runs = 7;
    QStringList profiler;
    for (int i = 1; i + 1 < argc; ++i) {
        if (QByteArray(argv[i]) == "--runs")
            runs = std::max(1, QByteArray(argv[i + 1]).toInt());
        else if (QByteArray(argv[i]) == "--perf")
            profiler = QStringList{QStringLiteral("perf"),         QStringLiteral("record"),
                                   QStringLiteral("-F"),           QStringLiteral("10000"),
                                   QStringLiteral("--call-graph"), QStringLiteral("dwarf"),
                                   QStringLiteral("-o"),           QFile::decodeName(argv[i + 1])};
        else if (QByteArray(argv[i]) == "--profiler")
            profiler = QString::fromLocal8Bit(argv[i + 1]).split(u' ', Qt::SkipEmptyParts);
    }
    const int settleMs = qEnvironmentVariableIntValue("BENCH_SETTLE_MS") > 0
                             ? qEnvironmentVariableIntValue("BENCH_SETTLE_MS")
                             : 1500;
    const QDir bin(QCoreApplication::applicationDirPath());
    qputenv("PROGRAM_DIR", QFile::encodeName(bin.path()));

    qputenv("ZAVERUD_CLIENT", "odbc"); // the instance gets a listener, for the ODBC figure
    TempInstance instance;             // DBINSTANCE_ROOT for this process and its children
    instance.provision(); // so the console opens its main window instead of provisioning
    QTemporaryDir runtime;

    if (!profiler.isEmpty()) {
        // One start of the console under the profiler, for where its time goes.
        const auto console =
            start(bin.filePath(QStringLiteral("Zaverud")), runtime.path(), settleMs, profiler);
        std::printf("one start under: %s\n", qPrintable(profiler.join(u' ')));
        return console ? 0 : 1;
    }

    QList<double> consoleCpu, bareCpu;
    QList<double> odbcMs;
    QList<double> consoleMs, bareMs, consoleRss, bareRss, consolePeak, barePeak;
    for (int i = 0; i < runs; ++i) {
        const auto console =
            start(bin.filePath(QStringLiteral("Zaverud")), runtime.path(), settleMs);
        const auto bare =
            start(bin.filePath(QStringLiteral("bench_bare_window")), runtime.path(), settleMs);
        const auto odbc = start(bin.filePath(QStringLiteral("Zaverud")), runtime.path(), settleMs,
                                {}, QStringLiteral("odbc"));
        if (!console || !bare || !odbc) {
            std::fprintf(stderr, "bench_startup: a program did not paint its window\n");
            return 1;
        }
        consoleMs << console->firstPaintMs;
        odbcMs << odbc->firstPaintMs;
        consoleCpu << console->cpuMs;
        bareCpu << bare->cpuMs;
        bareMs << bare->firstPaintMs;
        consoleRss << console->residentMb;
        bareRss << bare->residentMb;
        consolePeak << console->peakMb;
        barePeak << bare->peakMb;
    }
    bench::printHeader();
    const double ms = median(consoleMs), bareTime = median(bareMs);
    bench::printFigure("console start to first painted window", "offscreen", ms, bareTime,
                       "ratio <= 1.5", ms <= 1.5 * bareTime);
    // A side figure: the same start over ODBC against the in-process driver.
    const double overOdbc = median(odbcMs);
    bench::printFigure("console start over ODBC against in-process", "offscreen", overOdbc, ms, "",
                       true);
    // A side figure: processor time to the first painted window, which the machine's load
    // changes less than the elapsed time.
    const double cpu = median(consoleCpu), bareCpuMs = median(bareCpu);
    bench::printFigure("console start to first painted window, processor time", "offscreen", cpu,
                       bareCpuMs, "", true);
    const double rss = median(consoleRss), bareResident = median(bareRss);
    bench::printFigure("console resident memory", "offscreen", rss, bareResident, "ratio <= 1.3",
                       rss <= 1.3 * bareResident, "MB");
    const double peak = median(consolePeak), barePk = median(barePeak);
    bench::printFigure("console peak memory", "offscreen", peak, barePk, "", true, "MB");
    return 0;
}
