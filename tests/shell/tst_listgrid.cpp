// The list grid of the company and user lists over a query of the server: rows read on demand
// from a static result, in blocks from a forward-only one, every row reachable by the commands
// that read the whole list, and the first row brought into view by a refresh.
#include "console/shell/conventionrules.h"
#include "console/shell/ui/listgrid.h"
#include "server/qtdriver.h"
#include "tests/support/tempinstance.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QSqlDatabase>
#include <QSqlError>
#include <QtTest>
#include <memory>

namespace {
const QString Format = QStringLiteral("<Id|<Nume|>An| Gol");
const QList<int> Widths = {0, 1700, 1000, 0};
} // namespace

class TstListGrid : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TempInstance> instance_;
    QSqlDatabase db_;

    // Rows of table T with Id 1..n, their name "r<Id>" and the year 2000 + Id.
    QSqlQuery query(int rows, bool forwardOnly) {
        QSqlQuery q(db_);
        q.setForwardOnly(forwardOnly);
        if (!q.exec(QStringLiteral("SELECT Id, Nume, An FROM T WHERE Id <= %1").arg(rows)))
            qWarning() << q.lastError().text();
        return q;
    }

private slots:
    void initTestCase() {
        dbs::qt::registerDriver();
        instance_ = std::make_unique<TempInstance>();
        instance_->exec(QStringLiteral("CREATE DATABASE Liste"));
        instance_->exec(
            QStringLiteral("CREATE TABLE T (Id int PRIMARY KEY, Nume varchar(20), An int)"),
            QStringLiteral("Liste"));
        QStringList batch{QStringLiteral("BEGIN TRANSACTION")};
        for (int i = 1; i <= 600; ++i)
            batch << QStringLiteral("INSERT INTO T (Id, Nume, An) VALUES (%1, 'r%1', %2)")
                         .arg(i)
                         .arg(2000 + i);
        batch << QStringLiteral("COMMIT TRANSACTION");
        instance_->exec(batch.join(QStringLiteral(";\n")), QStringLiteral("Liste"));
        db_ = QSqlDatabase::addDatabase(QString::fromLatin1(dbs::qt::DriverName),
                                        QStringLiteral("lists"));
        db_.setDatabaseName(QStringLiteral("User ID=sa;Password=pelmarind;Initial Catalog=Liste;"
                                           "Data Source=(local)\\Lumeda"));
        QVERIFY2(db_.open(), qPrintable(db_.lastError().text()));
    }
    void cleanupTestCase() {
        db_.close();
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("lists"));
        instance_.reset();
    }

    // Every row is there for a command that reads the whole list, in the server's order, and
    // a forward-only result shows only its first block until more is asked for.
    void rows_data() {
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("forwardOnly");
        QTest::addColumn<int>("shownAtOnce");
        const int block = conv::QueryGridModel::BlockRows;
        QTest::newRow("static, empty") << 0 << false << 0;
        QTest::newRow("static, one") << 1 << false << 1;
        QTest::newRow("static, 600") << 600 << false << 600;
        QTest::newRow("forward-only, empty") << 0 << true << 0;
        QTest::newRow("forward-only, one") << 1 << true << 1;
        QTest::newRow("forward-only, one block") << block << true << block;
        QTest::newRow("forward-only, 600") << 600 << true << block;
    }
    void rows() {
        QFETCH(int, rows);
        QFETCH(bool, forwardOnly);
        QFETCH(int, shownAtOnce);
        conv::ListGrid grid;
        grid.showQuery(query(rows, forwardOnly), Format, Widths);
        QCOMPARE(grid.rowCount(), shownAtOnce);
        // A block that ends on the last row finds the end only on the next read.
        if (shownAtOnce < rows)
            QVERIFY(grid.queryModel()->canFetchMore());
        const QList<QStringList> all = grid.allRows();
        QCOMPARE(all.size(), rows);
        QCOMPARE(grid.rowCount(), rows);
        QVERIFY(!grid.queryModel()->canFetchMore());
        for (int r : {0, rows / 2, rows - 1}) {
            if (r < 0 || r >= rows)
                continue;
            // A column of the format past the query's shows empty.
            const QStringList expected{QString::number(r + 1), QStringLiteral("r%1").arg(r + 1),
                                       QString::number(2001 + r), QString()};
            QCOMPARE(all.at(r), expected);
            for (int c = 0; c < 4; ++c)
                QCOMPARE(grid.text(r, c), expected.at(c));
        }
        QCOMPARE(grid.text(rows, 1), QString());
    }

    // Headers, alignment, hidden and sized columns come from the format and the widths, and the
    // cells can be selected but not edited.
    void look() {
        conv::ListGrid grid;
        grid.showQuery(query(3, false), Format, Widths);
        const QAbstractItemModel* m = grid.model();
        QCOMPARE(m->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Nume"));
        QCOMPARE(m->headerData(2, Qt::Horizontal).toString(), QStringLiteral("An"));
        QVERIFY(m->headerData(2, Qt::Horizontal, Qt::TextAlignmentRole).toInt() & Qt::AlignRight);
        QVERIFY(m->index(0, 1).data(Qt::TextAlignmentRole).toInt() & Qt::AlignLeft);
        QVERIFY(m->index(0, 2).data(Qt::TextAlignmentRole).toInt() & Qt::AlignRight);
        QCOMPARE(m->flags(m->index(0, 1)), Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        QVERIFY(grid.isColumnHidden(0) && grid.isColumnHidden(3));
        QVERIFY(!grid.isColumnHidden(1) && !grid.isColumnHidden(2));
        QCOMPARE(grid.columnWidth(1), conv::twipsToPixels(1700));
        QCOMPARE(grid.columnWidth(2), conv::twipsToPixels(1000));
        QVERIFY(grid.verticalHeader()->isHidden());
    }

    // Scrolling to the end of a forward-only list reads the next block; scrolling a long list
    // down and refreshing it brings the first row, current and selected across the row, back
    // into view.
    void scrolling_data() {
        QTest::addColumn<bool>("forwardOnly");
        QTest::newRow("static") << false;
        QTest::newRow("forward-only") << true;
    }
    void scrolling() {
        QFETCH(bool, forwardOnly);
        conv::ListGrid grid;
        grid.resize(300, 200);
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        grid.showQuery(query(600, forwardOnly), Format, Widths);
        grid.selectFirstRow();
        QCoreApplication::processEvents();
        const int before = grid.rowCount();
        grid.verticalScrollBar()->setValue(grid.verticalScrollBar()->maximum());
        QCoreApplication::processEvents();
        QCOMPARE(grid.rowCount() > before, forwardOnly);
        QVERIFY(!grid.viewport()->rect().intersects(grid.visualRect(grid.model()->index(0, 1))));

        QSignalSpy changed(&grid, &conv::ListGrid::currentCellChanged);
        grid.showQuery(query(600, forwardOnly), Format, Widths);
        grid.selectFirstRow();
        QCoreApplication::processEvents();
        QCOMPARE(grid.currentRow(), 0);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().at(0).toInt(), 0);
        QVERIFY(grid.selectionModel()->isRowSelected(0, {}));
        QCOMPARE(grid.selectionModel()->selectedIndexes().size(), 4);
        QVERIFY(grid.viewport()->rect().intersects(grid.visualRect(grid.model()->index(0, 1))));
    }
};

QTEST_MAIN(TstListGrid)
#include "tst_listgrid.moc"
