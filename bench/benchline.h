#pragma once
// The one line every benchmark prints per figure, so bench/run.sh can gather them:
//
//   figure | size | ours | yardstick | ratio | goal | met
//
// "ours" and "yardstick" carry their unit ("12.3 ms", "30.4 MB"); "goal" says what is asked
// ("ratio <= 1.2", "ours <= 50 ms"); "met" is "met" or "missed". Lines starting with "#" are
// remarks (how a figure grows, what it is made of).
#include <QElapsedTimer>
#include <QList>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

namespace bench {

inline void printHeader() {
    std::printf("figure | size | ours | yardstick | ratio | goal | met\n");
    std::fflush(stdout);
}

// A figure without a goal of its own (an intermediate size, a side figure) passes an empty goal:
// "goal" and "met" then show "-".
inline void printFigure(const std::string& figure, const std::string& size, double ours,
                        double yardstick, const std::string& goal, bool met,
                        const char* unit = "ms") {
    std::printf("%s | %s | %.1f %s | %.1f %s | %.2f | %s | %s\n", figure.c_str(), size.c_str(),
                ours, unit, yardstick, unit, yardstick > 0 ? ours / yardstick : 0.0,
                goal.empty() ? "-" : goal.c_str(),
                goal.empty() ? "-"
                : met        ? "met"
                             : "missed");
    std::fflush(stdout);
}

// How a cost grows between two sizes: the cost ratio against the size ratio.
inline void printGrowth(const std::string& figure, double smallSize, double smallMs,
                        double largeSize, double largeMs) {
    const double sizeFactor = largeSize / smallSize;
    const double costFactor = smallMs > 0 ? largeMs / smallMs : 0.0;
    const char* shape = costFactor > sizeFactor * 1.3   ? "faster than linear"
                        : costFactor < sizeFactor * 0.7 ? "slower than linear"
                                                        : "linear";
    std::printf("# %s: size x%.0f, ours x%.1f: %s\n", figure.c_str(), sizeFactor, costFactor,
                shape);
    std::fflush(stdout);
}

// Median of `runs` timed calls, in milliseconds.
inline double medianMs(int runs, const std::function<void()>& work) {
    QList<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.append(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times.at(times.size() / 2);
}

// Medians of several kinds of work timed side by side: each round runs every one once, in turn,
// so a change in the machine's load falls on all of them alike.
inline QList<double> interleavedMediansMs(int runs, const QList<std::function<void()>>& works) {
    QList<QList<double>> times(works.size());
    for (int i = 0; i < runs; ++i) {
        for (int w = 0; w < works.size(); ++w) {
            QElapsedTimer timer;
            timer.start();
            works[w]();
            times[w].append(double(timer.nsecsElapsed()) / 1e6);
        }
    }
    QList<double> medians;
    for (QList<double>& t : times) {
        std::sort(t.begin(), t.end());
        medians.append(t.isEmpty() ? 0.0 : t.at(t.size() / 2));
    }
    return medians;
}

} // namespace bench
