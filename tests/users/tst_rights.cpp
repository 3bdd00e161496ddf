// The groups-and-rights window as the administrator uses it: groups added, renamed and
// deleted, the template group protected, flags written at once, sorting and grouping.
#include "console/users/rights.h"
#include "console/users/ui/frmdrept.h"
#include "console/users/ui/groupgrid.h"
#include "console/users/ui/rightsgrid.h"
#include "tests/support/consolefixture.h"
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QSqlTableModel>
#include <QTableView>
#include <QToolButton>

// Drives the groups-and-rights window through a ConsoleFixture. init() first deletes every group
// except Administrator and Operator, then signs in and opens the window with cmdDrept, so each
// test starts from those two groups with the main window signed out and hidden. cleanup() closes
// whatever the test left open.
class TestRights : public QObject {
    Q_OBJECT

    std::unique_ptr<ConsoleFixture> fx;
    // Id returned by addCompany, used as IdSocietate when a test inserts a user into a group it
    // has just created.
    qint32 company = 0;

    // Every helper goes through this reference to the one FrmDrept instance of the fixture's main
    // window.
    FrmDrept& window() { return FrmDrept::instance(fx->main()); }
    rights::RightsGrid& grid() { return *window().Grid; }

    // Converts the first value of a query with toInt(). It serves for count(*) queries and also
    // for reading a single flag column.
    int count(const QString& query) { return fx->value(query).toInt(); }
    // The group name goes through ConsoleFixture::quoted before it is put into the statement, so a
    // name with an apostrophe still forms valid SQL.
    int rightsOf(const QString& group) {
        return count(QStringLiteral("SELECT count(*) FROM Drepturi WHERE Grupa = %1")
                         .arg(ConsoleFixture::quoted(group)));
    }
    int groupsNamed(const QString& group) {
        return count(QStringLiteral("SELECT count(*) FROM GrupeUseri WHERE Grupa = %1")
                         .arg(ConsoleFixture::quoted(group)));
    }
    // Combo texts in display order, so comparisons also check the order of the groups.
    QStringList comboItems() {
        QStringList items;
        for (int i = 0; i < window().cmb->count(); ++i)
            items << window().cmb->itemText(i);
        return items;
    }
    // The texts of one of the nine columns, in the order the grid shows its data rows.
    QStringList column(int which) {
        // Reads the view's own model rather than the table model, so the order is the one shown
        // after sorting or grouping.
        const QAbstractItemModel* m = grid().view->model();
        const int c = grid().modelColumn(which);
        QStringList values;
        // Rows flagged by grid().grouping as group headers are skipped. With grouping on, the list
        // therefore still holds only data rows, and its size can be compared with a count of
        // Drepturi rows.
        for (int r = 0; r < m->rowCount(); ++r)
            if (!grid().grouping->isGroupRow(r))
                values << m->index(r, c).data(Qt::EditRole).toString();
        return values;
    }
    // cmd[0] opens the naming frame for a new group and cmd[2] for a rename; cmdG[0] confirms and
    // cmdG[1] cancels. The text is set directly, so the key filter tested in keyFilter is not
    // applied here.
    void nameGroup(int button, const QString& name) {
        QTest::mouseClick(window().cmd[button], Qt::LeftButton);
        QVERIFY(window().frmG->isVisible());
        window().txtG->setText(name);
        QTest::mouseClick(window().cmdG[0], Qt::LeftButton);
    }
    // The combo change must rebind the grid; boundGroup() equal to the chosen name proves the
    // rights shown belong to it.
    void select(const QString& group) {
        window().cmb->setCurrentIndex(window().cmb->findText(group));
        QCOMPARE(grid().boundGroup(), group);
    }
    // Browsing state: the naming frame is hidden and the combo, add, delete, grid and exit
    // controls are enabled. cmd[2] is not checked here.
    bool browsing() {
        return window().frmG->isHidden() && window().cmb->isEnabled() &&
               window().cmd[0]->isEnabled() && window().cmd[1]->isEnabled() && grid().isEnabled() &&
               window().cmdJos->isEnabled();
    }
    // Naming state is the reverse of browsing, except that cmd[2] stays enabled.
    bool naming() {
        return window().frmG->isVisible() && !window().cmb->isEnabled() &&
               !window().cmd[0]->isEnabled() && !window().cmd[1]->isEnabled() &&
               window().cmd[2]->isEnabled() && !grid().isEnabled() && !window().cmdJos->isEnabled();
    }

private slots:
    void initTestCase() {
        fx = std::make_unique<ConsoleFixture>();
        QVERIFY(fx->started);
        // Wipes the companies so that only the one added next exists in this run.
        fx->sql("DELETE FROM Societati"); // and their users
        company = fx->addCompany("Test", 2003);
    }
    void cleanupTestCase() { fx.reset(); }
    void init() {
        // Groups added by earlier tests are removed here, because opens() and addExistingName()
        // expect exactly two groups.
        fx->sql("DELETE FROM GrupeUseri WHERE Grupa NOT IN ('Administrator', 'Operator')");
        fx->signIn();
        // Drops the messages recorded during sign-in, so each test sees only the dialogs its own
        // clicks raise.
        fx->dialog.clear();
        QTest::mouseClick(fx->main().cmdDrept, Qt::LeftButton);
        QVERIFY(window().isVisible());
        QVERIFY(fx->signedOutAndHidden());
    }
    void cleanup() {
        // The naming frame is cancelled before the window is closed, with the same buttons a user
        // would press.
        if (window().frmG->isVisible())
            QTest::mouseClick(window().cmdG[1], Qt::LeftButton);
        if (window().isVisible())
            QTest::mouseClick(window().cmdJos, Qt::LeftButton);
    }

    void opens();
    void addGroup();
    void addExistingName();
    void renameGroup();
    void deleteGroup_data();
    void deleteGroup();
    void templateProtected();
    void keyFilter();
    void flagWrittenAtOnce();
    void headerClickFlipsOrder();
    void grouping();
    void exit();
};

void TestRights::opens() {
    QCOMPARE(comboItems(), QStringList({"Administrator", "Operator"}));
    QCOMPARE(window().cmb->currentText(), QString("Administrator"));
    QVERIFY(browsing());
    // Column 2 holds the names, so one grid row per Drepturi row of the group.
    QCOMPARE(column(2).size(), rightsOf("Administrator"));
    // Column 1 is the group column; every row shown must belong to Administrator.
    QVERIFY(column(1).size() > 0 && column(1).count("Administrator") == column(1).size());
    // Four of the nine columns are hidden; the flags are check boxes.
    QStringList shown;
    for (int i = 0; i < int(rights::Columns.size()); ++i)
        if (!grid().view->isColumnHidden(grid().modelColumn(i)))
            shown << grid()
                         .view->model()
                         ->headerData(grid().modelColumn(i), Qt::Horizontal)
                         .toString();
    QCOMPARE(shown, QStringList({"Nume", "A", "M", "S", "V", "Meniu"}));
    // Column 4 is the A flag; in the first Administrator row it is shown as a ticked check box.
    const QModelIndex a = grid().view->model()->index(0, grid().modelColumn(4));
    QVERIFY(a.flags() & Qt::ItemIsUserCheckable);
    QCOMPARE(a.data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    // Right names are read-only; only the flags can be changed.
    QVERIFY(!(grid().view->model()->index(0, grid().modelColumn(2)).flags() & Qt::ItemIsEditable));
    QVERIFY(grid().groupingArea->prompt->isVisible());
    QCOMPARE(grid().groupingArea->prompt->text(), QString("Trageti coloana pentru grupare"));
}

void TestRights::addGroup() {
    QTest::mouseClick(window().cmd[0], Qt::LeftButton);
    QVERIFY(naming());
    QVERIFY(window().txtG->text().isEmpty());
    QTest::keyClicks(window().txtG, "Casa");
    QTest::mouseClick(window().cmdG[0], Qt::LeftButton);

    // An empty list means the add raised no message at all.
    QVERIFY(fx->dialog.shown().isEmpty());
    QCOMPARE(groupsNamed("Casa"), 1);
    // The new group gets a copy of the Administrator rights. The counts must match, and the NOT
    // EXISTS query must find no Casa row without an Administrator row equal in Nume, Numar and all
    // five flags.
    QCOMPARE(rightsOf("Casa"), rightsOf("Administrator"));
    QCOMPARE(count("SELECT count(*) FROM Drepturi d WHERE Grupa = 'Casa' AND NOT EXISTS "
                   "(SELECT 1 FROM Drepturi t WHERE t.Grupa = 'Administrator' AND t.Nume = d.Nume "
                   "AND t.Numar = d.Numar AND t.A = d.A AND t.M = d.M AND t.S = d.S AND t.V = d.V "
                   "AND t.Buton = d.Buton)"),
             0);
    // After an add, the new group becomes current and the grid shows its rows.
    QCOMPARE(window().cmb->currentText(), QString("Casa"));
    QCOMPARE(column(1).size(), rightsOf("Casa"));
    QCOMPARE(column(1).count("Casa"), column(1).size());
    QVERIFY(browsing());
}

void TestRights::addExistingName() {
    const int before = count("SELECT count(*) FROM Drepturi");
    // "operator" differs from the existing Operator only by letter case, and is still refused as a
    // duplicate.
    nameGroup(0, "operator");
    QCOMPARE(fx->dialog.shown(),
             (QList<msg::Shown>{{"Acesta Grupa Exista Deja!", 16, 0, "Grupa Existenta"}}));
    QCOMPARE(count("SELECT count(*) FROM Drepturi"), before); // rolled back
    // The group count is still two, so nothing was added.
    QCOMPARE(count("SELECT count(*) FROM GrupeUseri"), 2);
    // The naming frame stays open with the rejected text, so the name can be corrected or the add
    // cancelled.
    QVERIFY(naming());
    QCOMPARE(window().txtG->text(), QString("operator"));
    QTest::mouseClick(window().cmdG[1], Qt::LeftButton);
    QVERIFY(browsing());
}

void TestRights::renameGroup() {
    nameGroup(0, "Casa");
    // A user in the group lets the test check that a rename also carries over to Useri.Grupa.
    fx->sql(QStringLiteral("INSERT INTO Useri (Username, Password, Grupa, IdSocietate) VALUES "
                           "('casier', 'p', 'Casa', %1)")
                .arg(company));
    const int rows = rightsOf("Casa");
    // Casa is current after the add, so cmd[2] opens the naming frame pre-filled with its name.
    QTest::mouseClick(window().cmd[2], Qt::LeftButton);
    QCOMPARE(window().txtG->text(), QString("Casa"));
    window().txtG->setText("Casierie");
    QTest::mouseClick(window().cmdG[0], Qt::LeftButton);

    QVERIFY(fx->dialog.shown().isEmpty());
    QCOMPARE(groupsNamed("Casa"), 0);
    QCOMPARE(groupsNamed("Casierie"), 1);
    // The rights rows follow the new name; none are lost or duplicated.
    QCOMPARE(rightsOf("Casierie"), rows);
    QCOMPARE(fx->value("SELECT Grupa FROM Useri WHERE Username = 'casier'").toString(),
             QString("Casierie"));
    QCOMPARE(window().cmb->currentText(), QString("Casierie"));
    QCOMPARE(column(1).count("Casierie"), rows);
    QVERIFY(browsing());
}

void TestRights::deleteGroup_data() {
    QTest::addColumn<int>("answer");
    // Each row sets the reply to the confirmation question.
    QTest::newRow("yes") << msg::Yes;
    QTest::newRow("no") << msg::No;
}

void TestRights::deleteGroup() {
    QFETCH(int, answer);
    nameGroup(0, "Casa");
    fx->sql(QStringLiteral("INSERT INTO Useri (Username, Password, Grupa, IdSocietate) VALUES "
                           "('casier', 'p', 'Casa', %1)")
                .arg(company));
    const int rows = rightsOf("Casa");
    // Sets the reply for the next question the window asks.
    fx->dialog.answer(answer);
    QTest::mouseClick(window().cmd[1], Qt::LeftButton);
    // The warning is shown with either answer; only what follows depends on the reply.
    QCOMPARE(fx->dialog.shown(),
             (QList<msg::Shown>{{"ATENTIE ! Toti utilizatori din aceasta grupa vor fi stersi!", 48,
                                 4, "Stergere Grupe"}}));
    // On Yes the group, its rights rows and its user all go, and the combo falls back to
    // Administrator. On No everything stays and Casa remains current.
    const bool gone = answer == msg::Yes;
    QCOMPARE(groupsNamed("Casa"), gone ? 0 : 1);
    QCOMPARE(rightsOf("Casa"), gone ? 0 : rows);
    QCOMPARE(count("SELECT count(*) FROM Useri WHERE Username = 'casier'"), gone ? 0 : 1);
    QCOMPARE(window().cmb->currentText(), gone ? QString("Administrator") : QString("Casa"));
    QCOMPARE(comboItems().contains("Casa"), !gone);
}

void TestRights::templateProtected() {
    const int before = count("SELECT count(*) FROM Drepturi");
    // Administrator is the current group at start, so this attempts to delete the template.
    QTest::mouseClick(window().cmd[1], Qt::LeftButton);
    QCOMPARE(fx->dialog.shown(),
             (QList<msg::Shown>{{"Acesta grupa nu se poate sterge!", 48, 0, "Stergere Grupe"}}));
    // After the refusal, focus moves to the add button.
    QCOMPARE(window().focusWidget(), window().cmd[0]);

    // Clears the delete refusal so the next comparison sees only the rename refusal.
    fx->dialog.clear();
    nameGroup(2, "Sefi");
    QCOMPARE(fx->dialog.shown(),
             (QList<msg::Shown>{{"Acesta grupa nu se poate modifica!", 48, 0, "Stergere Grupe"}}));
    // The refused rename puts the template's name back into the text box and returns to browsing.
    QCOMPARE(window().txtG->text(), QString("Administrator"));
    QVERIFY(browsing());
    QCOMPARE(groupsNamed("Administrator"), 1);
    QCOMPARE(groupsNamed("Sefi"), 0);
    QCOMPARE(count("SELECT count(*) FROM Drepturi"), before);
}

void TestRights::keyFilter() {
    QTest::mouseClick(window().cmd[0], Qt::LeftButton);
    // Apostrophe, semicolon and comma are dropped while letters and spaces pass, so "a';,b c"
    // becomes "ab c".
    QTest::keyClicks(window().txtG, "a';,b c");
    QCOMPARE(window().txtG->text(), QString("ab c"));
    QCOMPARE(window().txtG->maxLength(), 30);
}

void TestRights::flagWrittenAtOnce() {
    select("Operator");
    QTableView* view = grid().view;
    // Column 5 is the M flag and column 0 is the row id IdD. The id locates the stored row
    // independently of how the grid is sorted.
    const int m = grid().modelColumn(5);
    const int idColumn = grid().modelColumn(0);
    const QModelIndex cell = view->model()->index(0, m);
    const int id = cell.siblingAtColumn(idColumn).data().toInt();
    // Reads M straight from the table, so the check shows the write happened without any save
    // command.
    auto stored = [&] {
        return count(QStringLiteral("SELECT M FROM Drepturi WHERE IdD = %1").arg(id));
    };
    const int before = stored();
    // The space bar on the current cell ticks or clears it, as a click on the box does.
    view->setFocus();
    view->setCurrentIndex(cell);
    QTest::keyClick(view, Qt::Key_Space);
    // The stored value flips from before to 1 - before: 0 becomes 1, or 1 becomes 0. The check box
    // shows the same change.
    QCOMPARE(stored(), 1 - before);
    QCOMPARE(view->model()->index(0, m).data(Qt::CheckStateRole).toInt(),
             before ? int(Qt::Unchecked) : int(Qt::Checked));
    // A second press restores the original value, leaving the row as the test found it.
    QTest::keyClick(view, Qt::Key_Space);
    QCOMPARE(stored(), before);
    QVERIFY(fx->dialog.shown().isEmpty());
}

void TestRights::headerClickFlipsOrder() {
    const int nume = grid().modelColumn(2);
    QHeaderView* header = grid().header;
    // The centre of the Nume section, in the header viewport's coordinates, where the click is
    // sent.
    const QPoint centre(header->sectionViewportPosition(nume) + header->sectionSize(nume) / 2,
                        header->height() / 2);
    QStringList sorted = column(2);
    // The expected order ignores letter case.
    std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    QStringList reversed(sorted.rbegin(), sorted.rend());

    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, centre);
    const QStringList first = column(2);
    // The first click may sort either way, depending on the header's state before it.
    QVERIFY(first == sorted || first == reversed);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, centre);
    // Each later click reverses the order. The third click restores the first order, so there is
    // no unsorted state in between.
    QCOMPARE(column(2), first == sorted ? reversed : sorted);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, centre);
    QCOMPARE(column(2), first);
}

void TestRights::grouping() {
    const int buton = grid().modelColumn(8);
    const QStringList menus = column(8);
    // A column header dropped on the grouping area groups the rows by it.
    QMimeData mime;
    // The payload is the model column number as text, under the grid's own MIME type.
    mime.setData(rights::ColumnMimeType, QByteArray::number(buton));
    QWidget* area = grid().groupingArea;
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(area, &enter);
    // The drop is only delivered after the area accepts the drag entry.
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(area, &drop);

    QCOMPARE(grid().groupColumn(), buton);
    QVERIFY(!grid().groupingArea->prompt->isVisible());
    QCOMPARE(grid().groupingArea->groupButton->text(), QString("Meniu"));
    const QList<int> headers = grid().grouping->groupRows();
    // One header row per distinct Meniu value.
    QCOMPARE(headers.size(), QSet<QString>(menus.begin(), menus.end()).size());
    // Each group's rows follow its header row and share its menu entry.
    const QAbstractItemModel* m = grid().view->model();
    QString current;
    for (int r = 0; r < m->rowCount(); ++r) {
        // A header row sets the value that the data rows below it must share, up to the next
        // header.
        if (grid().grouping->isGroupRow(r))
            current = m->index(r, buton).data(Qt::EditRole).toString();
        else
            QCOMPARE(m->index(r, buton).data().toString(), current);
    }
    // Grouping adds header rows only; no data row is lost or repeated.
    QCOMPARE(column(8).size(), menus.size());

    QTest::mouseClick(grid().groupingArea->removeButton, Qt::LeftButton);
    QCOMPARE(grid().groupColumn(), -1);
    // Removing the grouping restores the exact row order from before it.
    QCOMPARE(column(8), menus);
    QVERIFY(grid().groupingArea->prompt->isVisible());
}

void TestRights::exit() {
    // Closing with cmdJos brings the main window back in its working state.
    QTest::mouseClick(window().cmdJos, Qt::LeftButton);
    QVERIFY(!window().isVisible());
    QVERIFY(fx->shownWorking());
}

QTEST_MAIN(TestRights)
#include "tst_rights.moc"
