#pragma once
// What the copy-like benchmarks share: the yardstick (the fastest way this machine copies the
// same bytes: a kernel copy, and the same followed by fdatasync of the copy, the limit of a
// durable copy), medians of timed runs taken in turn, and one line per figure.
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QString>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace bench {

// Copies `from` to a new file `to` in the kernel (copy_file_range), with fdatasync when durable.
inline void kernelCopy(const QString& from, const QString& to, bool durable) {
    const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_CLOEXEC);
    const int out =
        ::open(QFile::encodeName(to).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    struct stat st = {};
    if (in < 0 || out < 0 || ::fstat(in, &st) != 0)
        throw std::runtime_error("cannot open " + from.toStdString());
    off_t left = st.st_size;
    while (left > 0) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(left), 0);
        if (n <= 0)
            throw std::runtime_error("copy_file_range failed");
        left -= n;
    }
    if (durable && ::fdatasync(out) != 0)
        throw std::runtime_error("fdatasync failed");
    ::close(in);
    ::close(out);
}

// Runs `prepare`, times `work`, runs `cleanup`; for each of several workloads in turn, `runs`
// times, so that they share the machine's ups and downs. Returns the median milliseconds of each.
struct Timed {
    std::function<void(int)> prepare = [](int) {};
    std::function<void(int)> work;
    std::function<void(int)> cleanup = [](int) {};
};

inline QList<double> mediansInTurn(int runs, const QList<Timed>& workloads) {
    QList<QList<double>> times(workloads.size());
    for (int run = 0; run < runs; ++run) {
        for (qsizetype w = 0; w < workloads.size(); ++w) {
            workloads[w].prepare(run);
            ::sync(); // what the previous one left dirty is not this one's to write
            QElapsedTimer timer;
            timer.start();
            workloads[w].work(run);
            times[w] << timer.nsecsElapsed() / 1e6;
            workloads[w].cleanup(run);
        }
    }
    QList<double> medians;
    for (QList<double>& t : times) {
        std::sort(t.begin(), t.end());
        medians << t[t.size() / 2];
    }
    return medians;
}

inline void header() {
    std::printf("%-34s %9s %10s %12s %6s %11s %6s  %s\n", "figure", "size MB", "ours ms",
                "durable ms", "ratio", "kernel ms", "ratio", "goal");
}

// One figure: ours against the durable kernel copy (the goal's yardstick) and the plain one.
inline bool line(const QString& figure, double megabytes, double ours, double durable, double plain,
                 double goal) {
    const bool met = ours / durable <= goal;
    std::printf("%-34s %9.1f %10.1f %12.1f %6.2f %11.1f %6.2f  <= %.1f %s\n", qPrintable(figure),
                megabytes, ours, durable, ours / durable, plain, ours / plain, goal,
                met ? "met" : "MISSED");
    std::fflush(stdout);
    return met;
}

} // namespace bench
