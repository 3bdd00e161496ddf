// The company list: the grid rebuilt from Societati, the current company and the selection
// that carries the user list along.
#include "console/companies/companylist.h"
#include "console/companies/ui/companylistgrid.h"
#include "console/shell/gridformat.h"
#include "console/users/usercommands.h"
#include "tst_companylist_fixture.h"
#include <QHeaderView>

using companies::Company;
using conv::GridColumn;

// Two kinds of checks live here: the data-driven ones (currentCompanyRule, gridFormat) call free
// functions and need no server, while the rest share one ConsoleFixture and drive the main window.
// Qt Test runs initTestCase before any other slot and the rest in declaration order, so
// demonstrationData still sees the untouched demonstration data.
class TestCompanyList : public QObject {
    Q_OBJECT

private slots:
    // The rows test the edges of the index: an empty list, an index one past the end (2 with two
    // rows) and -1 for no current row all give an empty optional. Two rows with the same name but
    // different years show the result is picked by row, not by name.
    void currentCompanyRule_data() {
        QTest::addColumn<QList<Company>>("rows");
        QTest::addColumn<int>("row");
        QTest::addColumn<std::optional<Company>>("expected");
        const QList<Company> two = {{"Alfa", "2003"}, {"Alfa", "2004"}};
        QTest::newRow("empty list") << QList<Company>{} << 0 << std::optional<Company>();
        QTest::newRow("first") << two << 0 << std::optional<Company>(two[0]);
        QTest::newRow("same name, other year") << two << 1 << std::optional<Company>(two[1]);
        QTest::newRow("past the end") << two << 2 << std::optional<Company>();
        QTest::newRow("no current row") << two << -1 << std::optional<Company>();
    }
    void currentCompanyRule() {
        QFETCH(QList<Company>, rows);
        QFETCH(int, row);
        QFETCH(std::optional<Company>, expected);
        // The comparison covers the whole Company value, so the year must match as well as the
        // name.
        QCOMPARE(companies::currentCompany(rows, row), expected);
    }

    // In the third row, a header with no alignment mark gets '<', and the part after ';' adds no
    // columns. The users row shows that parsing keeps the blanks in header texts such as "Id " and
    // " Soc".
    void gridFormat_data() {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QList<GridColumn>>("columns");
        QTest::newRow("companies")
            << companies::CompanyGridFormat
            << QList<GridColumn>{{"Numele Societatii", '<'}, {"Exercitiu", '>'}};
        QTest::newRow("users") << users::UserGridFormat
                               << QList<GridColumn>{{"Id ", '<'},
                                                    {"Utilizator ", '<'},
                                                    {"Grupa ", '<'},
                                                    {"Pass  ", '<'},
                                                    {" Soc", '<'}};
        QTest::newRow("centred, row headers ignored")
            << QStringLiteral("^A|B;x|y") << QList<GridColumn>{{"A", '^'}, {"B", '<'}};
    }
    void gridFormat() {
        QFETCH(QString, format);
        QFETCH(QList<GridColumn>, columns);
        QCOMPARE(conv::parseGridFormat(format), columns);
    }

    // If the fixture fails to start, the failed QVERIFY here makes Qt Test skip every later test
    // function in the class.
    void initTestCase() {
        fx = std::make_unique<ConsoleFixture>();
        QVERIFY(fx->started);
    }
    // Resetting the pointer destroys the fixture and whatever it started.
    void cleanupTestCase() { fx.reset(); }

    // Signed in on the demonstration data: "Test" 2003 is current and its users are listed.
    void demonstrationData() {
        // This runs before any slot that calls clearCompanies, so Societati still holds only the
        // demonstration row.
        fx->signIn();
        frmServer& w = fx->main();
        QCOMPARE(ConsoleFixture::cells(w.GridSocietati), (QList<QStringList>{{"Test", "2003"}}));
        QCOMPARE(w.lblSoc->text(), QStringLiteral("Test"));
        QStringList expected;
        // The expected names come straight from Useri. Both lists are sorted because the order of
        // lstUser rows is not under test; column 1 of lstUser holds the user name.
        for (const QVariantList& r : fx->rows("SELECT Username FROM Useri"))
            expected.append(r[0].toString());
        QStringList listed;
        for (int r = 0; r < w.lstUser->rowCount(); ++r)
            listed.append(w.lstUser->text(r, 1));
        expected.sort();
        listed.sort();
        // An empty user table would make the two lists compare equal without proving anything, so
        // the data must not be empty.
        QVERIFY(!expected.isEmpty());
        QVERIFY(!w.lstUser->isHidden());
        QCOMPARE(listed, expected);
    }

    // Rows come in the server's order, the first is current and named in lblSoc; an empty
    // table hides both grids and leaves lblSoc as it was.
    void populeaza_data() {
        QTest::addColumn<QList<Company>>("companies");
        QTest::newRow("none") << QList<Company>{};
        QTest::newRow("one") << QList<Company>{{"Test", "2003"}};
        QTest::newRow("same name in two years, unsorted")
            << QList<Company>{{"Zeta", "2005"}, {"Alfa", "2004"}, {"Zeta", "2004"}};
    }
    void populeaza() {
        QFETCH(QList<Company>, companies);
        // Each data row starts from an emptied Societati. Years are stored as integers, so "2003"
        // goes in as 2003.
        fx->clearCompanies();
        for (const Company& c : companies)
            fx->addCompany(c.name, c.year.toInt());
        fx->signIn();
        frmServer& w = fx->main();
        QVERIFY(fx->shownWorking());
        // A marker text set before Populeaza lets the empty case prove that lblSoc is left
        // unchanged.
        w.lblSoc->setText(QStringLiteral("neatins"));
        w.Populeaza();

        if (companies.isEmpty()) {
            QVERIFY(w.GridSocietati->isHidden());
            QVERIFY(w.lstUser->isHidden());
            QCOMPARE(w.lblSoc->text(), QStringLiteral("neatins"));
            return;
        }
        // The expected rows are read back from the server without ORDER BY rather than taken from
        // the data row. The grid must show them in that same order, so the unsorted row checks
        // that no sorting happens.
        QList<QStringList> expected;
        for (const QVariantList& r :
             fx->rows(QStringLiteral("SELECT Societate, Exercitiu FROM Societati")))
            expected.append({r[0].toString(), r[1].toString()});
        QVERIFY(!w.GridSocietati->isHidden());
        QCOMPARE(ConsoleFixture::cells(w.GridSocietati), expected);
        QCOMPARE(w.GridSocietati->currentRow(), 0);
        // Exactly one row may be selected, and it must be row 0, the current one.
        QCOMPARE(w.GridSocietati->selectionModel()->selectedRows().size(), 1);
        QVERIFY(w.GridSocietati->selectionModel()->isRowSelected(0, {}));
        QCOMPARE(w.lblSoc->text(), expected[0][0]);
    }

    void gridLook() {
        fx->clearCompanies();
        fx->addCompany(QStringLiteral("Test"), 2003);
        fx->signIn();
        const conv::ListGrid* grid = fx->main().GridSocietati;
        QCOMPARE(grid->columnCount(), 2);
        const QAbstractItemModel* model = grid->model();
        QCOMPARE(model->headerData(0, Qt::Horizontal).toString(),
                 QStringLiteral("Numele Societatii"));
        QCOMPARE(model->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Exercitiu"));
        // Widths are compared through twipsToPixels, so the check holds whatever that conversion
        // yields on the test machine.
        QCOMPARE(grid->columnWidth(0), conv::twipsToPixels(3500));
        QCOMPARE(grid->columnWidth(1), conv::twipsToPixels(1000));
        // These alignments are the '<' and '>' marks of CompanyGridFormat checked in gridFormat.
        QVERIFY(model->index(0, 0).data(Qt::TextAlignmentRole).toInt() & Qt::AlignLeft);
        QVERIFY(model->index(0, 1).data(Qt::TextAlignmentRole).toInt() & Qt::AlignRight);
        QCOMPARE(grid->text(0, 1), QStringLiteral("2003"));
        QVERIFY(!(model->flags(model->index(0, 0)) & Qt::ItemIsEditable));
    }

    // Choosing another row names it in lblSoc and lists its users; a refresh goes back to
    // the first row.
    void selectionCarriesUsers() {
        // Both companies are named Alfa, so only the year tells them apart: ana belongs to 2003,
        // and dan and ion to 2004.
        fx->clearCompanies();
        const qint32 first = fx->addCompany(QStringLiteral("Alfa"), 2003);
        const qint32 second = fx->addCompany(QStringLiteral("Alfa"), 2004);
        fx->addUser(first, QStringLiteral("ana"));
        fx->addUser(second, QStringLiteral("dan"));
        fx->addUser(second, QStringLiteral("ion"));
        fx->signIn();
        frmServer& w = fx->main();
        QCOMPARE(w.lstUser->rowCount(), 1);
        QCOMPARE(w.lstUser->text(0, 1), QStringLiteral("ana"));

        // The 2004 row is looked up rather than assumed, since rows come in the server's order.
        const int row = w.GridSocietati->text(0, 1) == QStringLiteral("2004") ? 0 : 1;
        // Only the current-cell change is made here, with no Populeaza call, so the label and the
        // user list must follow the selection by themselves.
        w.GridSocietati->setCurrentCell(row, 0);
        QCOMPARE(w.lblSoc->text(), QStringLiteral("Alfa"));
        QVERIFY(!w.lstUser->isHidden());
        QStringList names;
        for (int r = 0; r < w.lstUser->rowCount(); ++r)
            names.append(w.lstUser->text(r, 1));
        names.sort();
        QCOMPARE(names, (QStringList{"dan", "ion"}));

        // A refresh after the selection moved must put the current row back on 0.
        w.Populeaza();
        QCOMPARE(w.GridSocietati->currentRow(), 0);
        // None of the steps above may have shown a message.
        QVERIFY(fx->dialog.shown().isEmpty());
    }

private:
    std::unique_ptr<ConsoleFixture> fx;
};

QTEST_MAIN(TestCompanyList)
#include "tst_companylist.moc"
