// The console's two long lists against the plain way of showing the same rows: the company list
// (Populeaza) and the user list of one company (PuneUsar), each timed from the call to the grid
// painted, against reading the same rows with SQLite and filling a plain QTableWidget with every
// cell, painted the same way. Not a test: nothing asserts.
#include "bench/benchline.h"
#include "common/filechooser.h"
#include "common/messagedialog.h"
#include "console/app/console.h"
#include "console/shell/adminconnection.h"
#include "console/shell/ui/frmserver.h"
#include "console/shell/ui/listgrid.h"
#include "console/users/usercommands.h"
#include "tests/support/tempinstance.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QSqlQuery>
#include <QTableWidget>
#include <cstdio>
#include <sqlite3.h>

namespace {

// The plain fill's query for the company figure: every row of Societati, two columns.
const char* const CompanyQuery = "SELECT Societate, Exercitiu FROM Societati";
// Every user Rows::set writes belongs to company Lista of 2004, so this query returns all of them.
const char* const UserQuery =
    "SELECT Useri.Id, Useri.Username, Useri.Grupa, Useri.IdSocietate FROM Useri, Societati "
    "WHERE Societati.Id = Useri.IdSocietate AND Societati.Societate = 'Lista' AND Exercitiu = "
    "2004";

// What the person sees: posted work and pending layouts done, then the widget painted.
void paint(QWidget* w) {
    // Runs posted events and pending layouts first; repaint then paints at once instead of
    // scheduling a paint as update would.
    QCoreApplication::processEvents();
    w->repaint();
}

// The administration database's rows, written straight into its data file between the timed
// runs (the console's connection is idle then).
class Rows {
public:
    // Opens the existing data file read-write, without the create flag; the busy timeout lets a
    // statement wait up to 5 seconds for a lock held by the server.
    explicit Rows(const QString& dataFile) {
        sqlite3_open_v2(QFile::encodeName(dataFile).constData(), &db_, SQLITE_OPEN_READWRITE,
                        nullptr);
        sqlite3_busy_timeout(db_, 5000);
    }
    ~Rows() { sqlite3_close(db_); }
    sqlite3* handle() const { return db_; }

    // "Lista" 2004 and companies "S000001".. up to `companies` rows, `users` users of "Lista".
    void set(int companies, int users) {
        // One transaction, so thousands of rows cost one commit.
        run("BEGIN");
        run("DELETE FROM Useri");
        run("DELETE FROM Societati");
        run("INSERT INTO Societati (Societate, Exercitiu, ModalitateCalcul) VALUES ('Lista', "
            "2004, 'FIFO')");
        // Lista's row id becomes the IdSocietate of every user inserted below.
        const qint64 lista = sqlite3_last_insert_rowid(db_);
        // companies - 1 more rows, so Societati holds `companies` rows: set(1000, 0) gives Lista
        // plus S000001 to S000999; with companies = 1 none is added.
        insertMany("INSERT INTO Societati (Societate, Exercitiu, ModalitateCalcul) VALUES (?, "
                   "2004, 'FIFO')",
                   companies - 1, [](sqlite3_stmt* s, int i) {
                       // Six digits, zero-padded: i = 42 gives S000042.
                       const QByteArray name = "S" + QByteArray::number(i).rightJustified(6, '0');
                       // SQLITE_TRANSIENT makes SQLite copy the text, since the byte array is gone
                       // when the lambda returns.
                       sqlite3_bind_text(s, 1, name.constData(), int(name.size()),
                                         SQLITE_TRANSIENT);
                   });
        insertMany("INSERT INTO Useri (Username, Password, Grupa, IdSocietate, Nume, Prenume, "
                   "Cnp) VALUES (?, 'p', 'Administrator', ?, '', '', '')",
                   users, [lista](sqlite3_stmt* s, int i) {
                       const QByteArray name = "user" + QByteArray::number(i);
                       sqlite3_bind_text(s, 1, name.constData(), int(name.size()),
                                         SQLITE_TRANSIENT);
                       sqlite3_bind_int64(s, 2, lista);
                   });
        run("COMMIT");
    }

private:
    // Any failed statement is printed with SQLite's message and ends the program with exit code 1.
    void run(const char* sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
            std::fprintf(stderr, "bench_lists: %s: %s\n", sql, error ? error : "?");
            sqlite3_free(error);
            std::exit(1);
        }
    }
    // Prepared once; each row binds, steps and resets the same statement, and a step that does not
    // finish the insert ends the program.
    template <typename Bind> void insertMany(const char* sql, int n, Bind bind) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(db_, sql, -1, &s, nullptr);
        for (int i = 1; i <= n; ++i) {
            bind(s, i);
            if (sqlite3_step(s) != SQLITE_DONE) {
                std::fprintf(stderr, "bench_lists: %s\n", sqlite3_errmsg(db_));
                std::exit(1);
            }
            sqlite3_reset(s);
        }
        sqlite3_finalize(s);
    }
    sqlite3* db_ = nullptr;
};

// The yardstick: the rows read with SQLite and every cell put into a plain QTableWidget of the
// console grid's size, first row selected, then painted.
class PlainFill {
public:
    // Shown at the console grid's size, so painting covers the same area as the console's widget.
    PlainFill(sqlite3* db, QSize size) : db_(db) {
        table_.resize(size);
        table_.show();
    }
    void fill(const char* query) {
        sqlite3_stmt* stmt = nullptr;
        // All rows are read into strings before the table is touched; the time covers both the
        // read and the fill.
        sqlite3_prepare_v2(db_, query, -1, &stmt, nullptr);
        const int columns = sqlite3_column_count(stmt);
        QList<QStringList> rows;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            QStringList row;
            for (int c = 0; c < columns; ++c)
                row.append(
                    QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, c)),
                                      sqlite3_column_bytes(stmt, c)));
            rows.append(row);
        }
        sqlite3_finalize(stmt);
        table_.clear();
        table_.setColumnCount(columns);
        table_.setRowCount(int(rows.size()));
        for (int r = 0; r < rows.size(); ++r)
            for (int c = 0; c < columns; ++c)
                table_.setItem(r, c, new QTableWidgetItem(rows[r][c]));
        table_.selectRow(0);
        paint(&table_);
    }

private:
    sqlite3* db_;
    QTableWidget table_;
};

} // namespace

int main(int argc, char** argv) {
    // Set before QApplication, which picks its platform when it is built.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QDir bin(QCoreApplication::applicationDirPath());
    qputenv("PROGRAM_DIR", QFile::encodeName(bin.path()));
    int runs = 7;
    // --runs N; the bound keeps N inside argv, a later --runs wins, and runs stays at least 1.
    for (int i = 1; i + 1 < argc; ++i)
        if (QByteArray(argv[i]) == "--runs")
            runs = std::max(1, QByteArray(argv[i + 1]).toInt());

    TempInstance instance;
    instance.provision();
    // Opens the administration data file straight from the instance folder; one company and one
    // user are there before the console starts.
    Rows rows(QDir(instance.root()).filePath(QStringLiteral("AdmVirel.mdf")));
    rows.set(1, 1);

    msg::ScriptedMessageDialog dialog, box;
    files::ScriptedFileChooser chooser;
    AppContext ctx{dialog, box, chooser};
    ctx.instanceLockPath = instance.folder(QStringLiteral("run")) + QStringLiteral("/lock");
    ctx.programFolder = bin.path();
    ctx.tempFolder = instance.folder(QStringLiteral("tmp"));
    Console console(ctx);
    // start() returning a value counts as failure here, as does a console with no main window.
    if (console.start().has_value() || !console.mainWindow()) {
        std::fprintf(stderr, "bench_lists: the console did not open its main window\n");
        return 1;
    }
    frmServer& w = *console.mainWindow();
    // Signs in through the window's own fields and button; a control panel still hidden afterwards
    // means the sign-in failed.
    w.txtUSER->setText(QStringLiteral("a"));
    w.txtPASS->setText(QStringLiteral("b"));
    w.cmdAcceptaPass->click();
    if (w.frmControl->isHidden()) {
        std::fprintf(stderr, "bench_lists: the sign-in failed\n");
        return 1;
    }
    // The plain tables take the size of the console's grids, read at this point.
    PlainFill plainCompanies(rows.handle(), w.GridSocietati->size());
    PlainFill plainUsers(rows.handle(), w.lstUser->size());

    bench::printHeader();
    double first = 0, last = 0;
    const QList<int> companySizes{1000, 10000};
    for (int n : companySizes) {
        // Replaces every company and user: Lista plus n - 1 companies, no users.
        rows.set(n, 0);
        // t holds one median per workload in the order given: t[0] the console's list, t[1] the
        // plain fill.
        const QList<double> t =
            bench::interleavedMediansMs(runs, {[&] {
                                                   w.Populeaza();
                                                   paint(w.GridSocietati);
                                               },
                                               [&] { plainCompanies.fill(CompanyQuery); }});
        const double ours = t[0], plain = t[1];
        // 1,000 rows are judged against the plain fill, ratio at most 1.2 (plain 10 ms lets ours
        // take 12 ms); 10,000 by the absolute 50 ms.
        const bool small = n <= 1000;
        bench::printFigure("company list", std::to_string(n), ours, plain,
                           small ? "ratio <= 1.2" : "ours <= 50 ms",
                           small ? ours <= 1.2 * plain : ours <= 50);
        (n == companySizes.first() ? first : last) = ours;
    }
    // first and last hold the console's time at 1,000 and at 10,000 companies.
    bench::printGrowth("company list", companySizes.first(), first, companySizes.last(), last);

    const QList<int> userSizes{1000, 10000, 100000};
    for (int n : userSizes) {
        rows.set(1, n);
        w.Populeaza();
        // What stands under any fill: the server's answer to the list statement alone.
        const auto answer = [&] {
            // Runs the console's list statement on the administration connection and reads nothing
            // back, giving the server's share of the time as t[2].
            QSqlQuery q(admin::AdminConnection());
            q.exec(users::userListStatement(QStringLiteral("Lista"), QStringLiteral("2004")));
        };
        const QList<double> t =
            bench::interleavedMediansMs(runs, {[&] {
                                                   w.PuneUsar();
                                                   paint(w.lstUser);
                                               },
                                               [&] { plainUsers.fill(UserQuery); }, answer});
        const double ours = t[0], plain = t[1];
        // Goals at 1,000 rows (against the plain fill) and 100,000 (absolute); 10,000 shows
        // how the cost grows.
        const bool small = n <= 1000;
        bench::printFigure("user list", std::to_string(n), ours, plain,
                           small         ? "ratio <= 1.2"
                           : n >= 100000 ? "ours <= 50 ms"
                                         : "",
                           small ? ours <= 1.2 * plain : ours <= 50);
        (n == userSizes.first() ? first : last) = ours;
        std::printf("# user list %d: the server's answer alone %.1f ms\n", n, t[2]);
    }
    // first holds the 1,000-user time; last is written for 10,000 and then for 100,000, so the
    // growth printed spans 1,000 to 100,000.
    bench::printGrowth("user list", userSizes.first(), first, userSizes.last(), last);
    return 0;
}
