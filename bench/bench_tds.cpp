// What the network costs: the same work through a client over TCP (Qt's ODBC driver with
// FreeTDS's ODBC driver, against the listener) and through the in-process driver QDBS, side by
// side in one run, printed as ratios (network / in-process):
//   connection set-up (log on and off)
//   round trip of SELECT 1
//   rows per second of a 100,000-row result
// Each figure is the median of several runs.
//
//   bench_tds [--runs N] [--rows N] [--odbc-driver PATH]
#include "server/instances.h"
#include "server/qtdriver.h"
#include "server/session.h"
#include "server/tds/listener.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>

namespace {

// The sa password of the throw-away instance; the same value is used when the instance is created
// and in both clients' connection strings.
const QString Password = QStringLiteral("bench-Pass-1");

void say(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// Runs the work `runs` times and returns the middle of the sorted times. With an even count it
// takes the upper middle, so 4 runs give element 2. Callers pass at least one run, so the list is
// never empty when indexed.
double medianMs(int runs, const std::function<void()>& timed) {
    QList<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        timed();
        times.append(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// One way to reach the instance: `open` registers a Qt connection under the given name and sets
// its connection string, but does not open it.
struct Client {
    QString name;
    std::function<QSqlDatabase(const QString& connection)> open;
};

// Prints the reason and ends the whole program with status 1, so any one failure stops every
// figure.
[[noreturn]] void fail(const QString& what) {
    say(QStringLiteral("bench_tds: ") + what);
    std::exit(1);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({"runs", "Runs per figure (median).", "N", "5"});
    parser.addOption({"rows", "Rows of the large result.", "N", "100000"});
    parser.addOption({"odbc-driver", "FreeTDS's ODBC driver.", "PATH",
                      "/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so"});
    parser.process(app);
    // Both counts are kept at least 1; a value that is not a number reads as 0 and so becomes 1.
    const int runs = qMax(1, parser.value("runs").toInt());
    const int rows = qMax(1, parser.value("rows").toInt());

    QTemporaryDir root;
    // Set before the instance is created, so that it is made under the temporary folder.
    qputenv("DBINSTANCE_ROOT", root.path().toLocal8Bit());
    dbs::instances::create(QStringLiteral("Bench"), Password, dbs::instances::Mixed);
    {
        auto s = dbs::Session::connect(
            {QStringLiteral("(local)\\Bench"), QStringLiteral("sa"), Password, false, {}});
        s->execute(QStringLiteral("CREATE DATABASE rand_db"));
        s->execute(QStringLiteral("USE rand_db"));
        s->execute(QStringLiteral("CREATE TABLE randuri (id int PRIMARY KEY, nume nvarchar(40), "
                                  "valoare float)"));
        s->execute(QStringLiteral("BEGIN TRANSACTION"));
        // Row i holds id i, a name and i * 0.5. Ids start at 1, so every row has a positive id,
        // which the count in the read loop below relies on.
        for (int i = 1; i <= rows; ++i)
            s->execute(QStringLiteral("INSERT INTO randuri VALUES (?, ?, ?)"),
                       {i, QStringLiteral("rând %1").arg(i), i * 0.5});
        s->execute(QStringLiteral("COMMIT"));
    }
    // The listener serves the instance over TCP on the port it reports, which the ODBC connection
    // string below takes.
    tds::ListenerOptions options;
    options.instance = QStringLiteral("Bench");
    tds::Listener listener(options);
    QString error;
    if (!listener.start(&error))
        fail(error);

    dbs::qt::registerDriver();
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QODBC")))
        fail(QStringLiteral("Qt's ODBC driver is not installed"));
    const QString odbc = QStringLiteral("DRIVER=%1;SERVER=127.0.0.1;PORT=%2;DATABASE=rand_db;"
                                        "TDS_Version=7.4;ClientCharset=UTF-8;UID=sa;PWD=%3")
                             .arg(parser.value("odbc-driver"))
                             .arg(listener.port())
                             .arg(Password);
    // Order matters: the network client is entry 0 and the in-process one entry 1, which is how
    // the figures at the end index them.
    const QList<Client> clients{
        {QStringLiteral("network"),
         [&](const QString& c) {
             QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QODBC"), c);
             db.setDatabaseName(odbc);
             return db;
         }},
        {QStringLiteral("in-process"),
         [&](const QString& c) {
             QSqlDatabase db =
                 QSqlDatabase::addDatabase(QString::fromLatin1(dbs::qt::DriverName), c);
             db.setDatabaseName(QStringLiteral("User ID=sa;Password=%1;Initial Catalog=rand_db;"
                                               "Data Source=(local)\\Bench")
                                    .arg(Password));
             return db;
         }},
    };

    say(QStringLiteral("%1 runs per figure, %2 rows").arg(runs).arg(rows));
    QList<double> connectMs, roundTripMs, rowsPerSecond;
    for (const Client& client : clients) {
        const QString name = QStringLiteral("bench-") + client.name;
        // Connection set-up: 20 log-ons and log-offs.
        connectMs.append(medianMs(runs,
                                  [&] {
                                      // Twenty log-ons per timed run; the median is divided by 20
                                      // to give the cost of one log-on and log-off.
                                      for (int i = 0; i < 20; ++i) {
                                          {
                                              QSqlDatabase db = client.open(name);
                                              if (!db.open())
                                                  fail(db.lastError().text());
                                              db.close();
                                          }
                                          QSqlDatabase::removeDatabase(name);
                                      }
                                  }) /
                         20.0);
        {
            QSqlDatabase db = client.open(name);
            if (!db.open())
                fail(db.lastError().text());
            QSqlQuery q(db);
            // Forward-only lets the driver keep no rows already passed, so reading the large
            // result does not also pay for buffering it.
            q.setForwardOnly(true);
            roundTripMs.append(medianMs(runs,
                                        [&] {
                                            // 500 round trips per timed run, divided by 500 below;
                                            // next() must find the single row, or the run fails.
                                            for (int i = 0; i < 500; ++i)
                                                if (!q.exec(QStringLiteral("SELECT 1")) ||
                                                    !q.next())
                                                    fail(q.lastError().text());
                                        }) /
                               500.0);
            // Summed over every run of the large read, so the check after it expects rows * runs:
            // 100,000 rows and 5 runs give 500,000.
            qint64 seen = 0;
            const double ms = medianMs(runs, [&] {
                if (!q.exec(QStringLiteral("SELECT id, nume, valoare FROM randuri")))
                    fail(q.lastError().text());
                while (q.next())
                    seen += q.value(0).toLongLong() > 0;
            });
            if (seen != qint64(rows) * runs)
                fail(QStringLiteral("%1 rows read, not %2").arg(seen).arg(qint64(rows) * runs));
            // Rows per second from the median time of one full read: 100,000 rows in 250 ms give
            // 400,000.
            rowsPerSecond.append(rows / (ms / 1000.0));
        }
        // Removed only after the block above has destroyed db and q, which held the connection.
        QSqlDatabase::removeDatabase(name);
    }
    // Kept running until both clients are done, since every network figure goes through it.
    listener.stop();

    // A negative field width left-aligns the figure's name; the other columns are right-aligned.
    say(QStringLiteral("%1 %2 %3 %4")
            .arg(QStringLiteral("figure"), -28)
            .arg(QStringLiteral("network"), 14)
            .arg(QStringLiteral("in-process"), 14)
            .arg(QStringLiteral("ratio"), 8));
    const auto line = [](const QString& what, double network, double local, const char* unit,
                         double ratio) {
        say(QStringLiteral("%1 %2 %3 %4")
                .arg(what, -28)
                .arg(QString::number(network, 'f', 3) + unit, 14)
                .arg(QString::number(local, 'f', 3) + unit, 14)
                .arg(QString::number(ratio, 'f', 2), 8));
    };
    // Ratios are network over in-process: 2.0 ms against 0.5 ms prints 4.00.
    line(QStringLiteral("connection set-up"), connectMs[0], connectMs[1], " ms",
         connectMs[0] / connectMs[1]);
    line(QStringLiteral("SELECT 1 round trip"), roundTripMs[0], roundTripMs[1], " ms",
         roundTripMs[0] / roundTripMs[1]);
    // For rows per second the ratio is in-process / network, so that above 1 means slower too.
    line(QStringLiteral("rows per second (thousands)"), rowsPerSecond[0] / 1000.0,
         rowsPerSecond[1] / 1000.0, "", rowsPerSecond[1] / rowsPerSecond[0]);
    return 0;
}
