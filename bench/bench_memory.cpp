// Memory of the console against a bare Qt window: starts Zaverud on a provisioned throw-away
// instance and bench_bare_window side by side (offscreen), lets both settle, reads each
// process's resident and peak memory, and prints the ratios. Not a test: nothing asserts.
#include "tests/support/tempinstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <cstdio>
#include <optional>

namespace {

struct Memory {
    qint64 residentKb = 0;
    qint64 peakKb = 0;
};

std::optional<Memory> memoryOf(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return std::nullopt;
    Memory m;
    for (const QByteArray& line : status.readAll().split('\n')) {
        const auto value = [&] { return line.simplified().split(' ').value(1).toLongLong(); };
        if (line.startsWith("VmRSS:"))
            m.residentKb = value();
        else if (line.startsWith("VmHWM:"))
            m.peakKb = value();
    }
    return m;
}

std::optional<Memory> measure(const QString& program, int settleMs) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.start(program, {});
    if (!process.waitForStarted())
        return std::nullopt;
    QThread::msleep(settleMs);
    const auto m =
        process.state() == QProcess::Running ? memoryOf(process.processId()) : std::nullopt;
    process.kill();
    process.waitForFinished();
    return m;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int settleMs = qEnvironmentVariableIntValue("BENCH_SETTLE_MS") > 0
                             ? qEnvironmentVariableIntValue("BENCH_SETTLE_MS")
                             : 3000;
    const QDir bin(QCoreApplication::applicationDirPath());
    qputenv("PROGRAM_DIR", QFile::encodeName(bin.path()));

    TempInstance instance; // DBINSTANCE_ROOT for this process and its children
    instance.provision();  // so the console opens its main window instead of provisioning

    const auto console = measure(bin.filePath(QStringLiteral("Zaverud")), settleMs);
    const auto bare = measure(bin.filePath(QStringLiteral("bench_bare_window")), settleMs);
    if (!console || !bare) {
        std::fprintf(stderr, "bench_memory: a program did not start or ended early\n");
        return 1;
    }
    std::printf("console: resident %lld KB, peak %lld KB\n", console->residentKb, console->peakKb);
    std::printf("bare window: resident %lld KB, peak %lld KB\n", bare->residentKb, bare->peakKb);
    std::printf("ratio resident %.2f, peak %.2f\n",
                double(console->residentKb) / double(bare->residentKb),
                double(console->peakKb) / double(bare->peakKb));
    return 0;
}
