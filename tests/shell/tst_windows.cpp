// Every window of both programs as a person meets it: captions, button texts and grid
// headers fit their boxes in the font actually resolved, password boxes show "*", edit boxes
// and grids carry accessible names, a grid is one tab stop, Enter presses the focused button
// and Escape the window's cancel button.
#include "common/ui/passwordecho.h"
#include "console/companies/ui/companycommands.h"
#include "console/companies/ui/frmstat.h"
#include "console/config/ui/frmconf.h"
#include "console/provisioning/ui/frmsqlserverslogin.h"
#include "console/users/ui/frmdrept.h"
#include "console/users/ui/frmuser1.h"
#include "console/users/ui/rightsgrid.h"
#include "installer/frminstall.h"
#include "installer/installtexts.h"
#include "tests/support/consolefixture.h"
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFontInfo>
#include <QGroupBox>
#include <QHeaderView>
#include <QStyle>
#include <QTableView>
#include "console/shell/ui/listgrid.h"
#include <QTreeView>

namespace {

// Removes every ampersand, so "&Accepta" is measured as "Accepta"; a literal "&&" loses both of
// its characters.
QString plain(QString text) {
    return text.remove(QLatin1Char('&'));
}

// What does not fit in one window: "name: text (needs N, has M)", one line each.
QStringList misfits(QWidget* window) {
    QStringList found;
    // Records a line only when the needed size is larger than what the widget has. For example,
    // needs 84 and has 80 gives one line.
    auto report = [&](const QWidget* w, const QString& text, int needs, int has) {
        if (needs > has)
            found << QStringLiteral("%1/%2: \"%3\" (needs %4, has %5)")
                         .arg(window->objectName(), w->objectName(), text)
                         .arg(needs)
                         .arg(has);
    };
    for (QWidget* w : window->findChildren<QWidget*>()) {
        // Skips widgets of another top-level window and widgets not visible within this one, so
        // hidden frames are not measured.
        if (w->window() != window || !w->isVisibleTo(window))
            continue;
        // Text is measured in the widget's own font, the one it actually resolves to.
        const QFontMetrics fm(w->font());
        QStyle* style = w->style();
        if (auto* label = qobject_cast<QLabel*>(w)) {
            // Word-wrapped labels, empty labels and picture labels are skipped, because none of
            // them is a single line of text.
            if (label->wordWrap() || label->text().isEmpty() || !label->pixmap().isNull())
                continue;
            // The "&" is removed only when the label has a buddy and is not plain text, since only
            // then is it an access key rather than a shown character.
            const QString text = label->textFormat() == Qt::PlainText || !label->buddy()
                                     ? label->text()
                                     : plain(label->text());
            // The label's frame and margin count on both sides, plus the left and right contents
            // margins.
            const int margins = 2 * (label->frameWidth() + label->margin()) +
                                label->contentsMargins().left() + label->contentsMargins().right();
            report(label, text, fm.horizontalAdvance(text) + margins, label->width());
            report(label, text, fm.height(), label->height());
            // Nor may it stand partly outside the frame that holds it.
            if (QWidget* parent = label->parentWidget(); parent && !label->isWindow()) {
                const QRect inside = parent->rect();
                if (!inside.contains(label->geometry()))
                    found << QStringLiteral("%1/%2: \"%3\" stands outside %4")
                                 .arg(window->objectName(), label->objectName(), text,
                                      parent->objectName());
            }
        } else if (auto* button = qobject_cast<QPushButton*>(w)) {
            const QString text = plain(button->text());
            // An icon adds its width plus 4 px of spacing. For example, a 16 px icon adds 20.
            const int icon = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
            const int margins =
                style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button) +
                2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
            report(button, text, fm.horizontalAdvance(text) + icon + margins, button->width());
            // A button needs the text height plus 4 px.
            report(button, text, fm.height() + 4, button->height());
        } else if (auto* check = qobject_cast<QCheckBox*>(w)) {
            const QString text = plain(check->text());
            const int indicator =
                style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, check) +
                style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, check);
            report(check, text, fm.horizontalAdvance(text) + indicator, check->width());
        } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
            // A group box needs 16 px more than its title.
            report(group, group->title(), fm.horizontalAdvance(group->title()) + 16,
                   group->width());
        } else if (auto* view = qobject_cast<QTableView*>(w)) {
            QHeaderView* header = view->horizontalHeader();
            // A table with a hidden header or no model has no header text to measure.
            if (header->isHidden() || !view->model())
                continue;
            const QFontMetrics hfm(header->font());
            // The header margin counts on both sides of each section. Hidden or zero-width columns
            // are skipped.
            const int margin = 2 * style->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
            for (int c = 0; c < view->model()->columnCount(); ++c) {
                if (view->isColumnHidden(c) || header->sectionSize(c) == 0)
                    continue;
                const QString text =
                    view->model()->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
                report(header, text, hfm.horizontalAdvance(text) + margin, header->sectionSize(c));
            }
        }
    }
    return found;
}

} // namespace

class TestWindows : public QObject {
    Q_OBJECT

    std::unique_ptr<ConsoleFixture> fx;
    // The installer window, built once in initTestCase and measured next to the console windows.
    std::unique_ptr<frmInstall> install;

    frmServer& main() { return fx->main(); }

    // Every window of both programs, opened and filled as a person sees it.
    QList<QWidget*> windows() {
        QList<QWidget*> all;
        main().show();
        main().frmUser->show();
        main().frmControl->show();
        main().fraSocietate->show();
        all << &main();
        frmUser1& editor = frmUser1::instance(main());
        editor.show();
        all << &editor;
        FrmDrept& rights = FrmDrept::instance(main());
        rights.Form_Load();
        rights.show();
        rights.frmG->show();
        all << &rights;
        QTest::mouseClick(main().cmdConfigurari, Qt::LeftButton);
        if (frmConf* conf = frmConf::loaded())
            all << conf;
        fx->signIn();
        fx->selectCompany("Test", "2003");
        QTest::mouseClick(main().cmdR[2], Qt::LeftButton);
        if (frmStat* stat = CompanyCommands::of(main())->statWindow())
            all << stat;
        frmSQLServersLogin* logon = fx->console->loginForm();
        logon->show();
        all << logon;
        install->show();
        all << install.get();
        return all;
    }

private slots:
    void initTestCase() {
        // The fixture must start before anything else. Then it gets one company "Test" for 2003
        // with user "ana", plus data and journal folders inside the instance.
        fx = std::make_unique<ConsoleFixture>();
        QVERIFY(fx->started);
        fx->clearCompanies();
        const qint32 test = fx->addCompany("Test", 2003);
        fx->addUser(test, "ana");
        fx->setFolders(fx->instance.folder("date"), fx->instance.folder("jurnal"));
        install = std::make_unique<frmInstall>(QDir::tempPath());
        // Shows a restoring-admin status on the installer, so its status text takes part in the
        // measurements.
        install->showStatus(inst::RestoringAdmin);
    }
    void cleanupTestCase() {
        install.reset();
        fx.reset();
    }

    // The families the layout was drawn for resolve to fonts of the same widths.
    void textFits() {
        const QList<QWidget*> all = windows();
        QStringList found;
        for (QWidget* w : all) {
            // Logs the requested font family and the one actually resolved for each window, so a
            // failing run shows which substitution happened.
            qInfo("%s: \"%s\" resolved to \"%s\"", qPrintable(w->objectName()),
                  qPrintable(w->font().family()), qPrintable(QFontInfo(w->font()).family()));
            found << misfits(w);
        }
        QVERIFY2(found.isEmpty(), qPrintable(found.join(QLatin1Char('\n'))));
    }

    // Every password box of both programs masks with "*".
    void passwordBoxesShowStars() {
        const QList<QWidget*> all = windows();
        int boxes = 0;
        for (QWidget* w : all)
            for (QLineEdit* box : w->findChildren<QLineEdit*>())
                if (box->echoMode() == QLineEdit::Password) {
                    // Three typed characters must show as three stars. Each box is cleared again
                    // and counted.
                    box->setText(QStringLiteral("abc"));
                    QCOMPARE(box->displayText(), QStringLiteral("***"));
                    box->clear();
                    ++boxes;
                }
        QVERIFY(boxes >= 4); // sign-in, editor (two), logon form
    }

    // Edit boxes are named by their captions, grids by what they list, rights cells by their
    // column, as a screen reader reads them.
    void accessibleNames() {
        const QList<QWidget*> all = windows();
        QStringList unnamed;
        for (QWidget* w : all) {
            for (QWidget* control : w->findChildren<QWidget*>()) {
                if (control->window() != w)
                    continue;
                // A line edit inside a combo box is skipped, because the combo box itself is
                // checked as a grid.
                const bool edit = qobject_cast<QLineEdit*>(control) &&
                                  !qobject_cast<QComboBox*>(control->parentWidget());
                const bool grid = qobject_cast<QTableView*>(control) ||
                                  qobject_cast<QTreeView*>(control) ||
                                  qobject_cast<QComboBox*>(control);
                if (!(edit || grid) || !control->isVisibleTo(w))
                    continue;
                QAccessibleInterface* a = QAccessible::queryAccessibleInterface(control);
                // A control with no accessible interface, or a name that is only blanks, counts as
                // unnamed.
                if (!a || a->text(QAccessible::Name).trimmed().isEmpty())
                    unnamed << w->objectName() + QLatin1Char('/') + control->objectName();
            }
        }
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QStringLiteral(", "))));

        QAccessibleInterface* user = QAccessible::queryAccessibleInterface(main().txtUSER);
        // The sign-in user box takes its name from its label caption, colon and space included.
        QCOMPARE(user->text(QAccessible::Name), QStringLiteral("Utilizator :"));
        FrmDrept& rights = FrmDrept::instance(main());
        QAccessibleInterface* table = QAccessible::queryAccessibleInterface(rights.Grid->view);
        QVERIFY(table && table->tableInterface());
        QAccessibleTableInterface* cells = table->tableInterface();
        QVERIFY(cells->rowCount() > 0);
        QStringList names;
        // The cells of the first row are named by their column, so the four flag letters must all
        // appear among them.
        for (int c = 0; c < cells->columnCount(); ++c)
            if (QAccessibleInterface* cell = cells->cellAt(0, c))
                names << cell->text(QAccessible::Name);
        for (const char* flag : {"A", "M", "S", "V"})
            QVERIFY2(names.contains(QLatin1String(flag)), qPrintable(names.join(QLatin1Char('|'))));
    }

    // Tab leaves a grid at once instead of walking its cells (which changed the current
    // company); Enter presses the focused button; Escape the window's cancel button.
    void keyboard() {
        fx->signIn();
        conv::ListGrid* grid = main().GridSocietati;
        QVERIFY(fx->selectCompany("Test", "2003"));
        // The row is recorded before Tab, to prove that Tab did not change the current company.
        const int row = grid->currentIndex().row();
        grid->setFocus();
        QTest::keyClick(grid, Qt::Key_Tab);
        QVERIFY(main().focusWidget() != grid);
        QCOMPARE(grid->currentIndex().row(), row);
        QVERIFY(!grid->tabKeyNavigation() && !main().lstUser->tabKeyNavigation());
        QVERIFY(!FrmDrept::instance(main()).Grid->view->tabKeyNavigation());

        // The new-company panel: opened with Enter on " Societate Noua", left with Escape.
        fx->dialog.clear();
        main().cmdNou->setFocus();
        QTest::keyClick(main().cmdNou, Qt::Key_Return); // the re-open question: No
        QVERIFY(main().fraSocietate->isVisible());
        // Escape from the panel's name box hides the panel and enables the working frame again.
        QTest::keyClick(main().txtNumeSocietate, Qt::Key_Escape);
        QVERIFY(main().fraSocietate->isHidden());
        QVERIFY(main().frmControl->isEnabled());
        QVERIFY(fx->shownWorking());

        // The editor, the rights window (its naming frame first) and the paths window.
        QTest::mouseClick(main().cmdAdmin, Qt::LeftButton);
        frmUser1& editor = frmUser1::instance(main());
        QVERIFY(editor.isVisible());
        // Escaping the editor opened from cmdAdmin leaves the main window signed out, so the
        // fixture signs in again before opening the rights window.
        QTest::keyClick(editor.txtUSER, Qt::Key_Escape);
        QVERIFY(editor.isHidden());
        QVERIFY(fx->shownSignedOut());

        fx->signIn();
        QTest::mouseClick(main().cmdDrept, Qt::LeftButton);
        FrmDrept& rights = FrmDrept::instance(main());
        QVERIFY(rights.isVisible());
        rights.cmd[0]->setFocus();
        // Enter from the keypad also presses the focused button.
        QTest::keyClick(rights.cmd[0], Qt::Key_Enter, Qt::KeypadModifier); // "Adauga Grupa"
        QVERIFY(rights.frmG->isVisible());
        QTest::keyClick(rights.txtG, Qt::Key_Escape);
        QVERIFY(rights.frmG->isHidden());
        QVERIFY(rights.isVisible());
        // With the naming frame gone, a second Escape, now from the combo box, closes the rights
        // window itself.
        QTest::keyClick(rights.cmb, Qt::Key_Escape);
        QVERIFY(rights.isHidden());
        QVERIFY(fx->shownWorking());

        QTest::mouseClick(main().cmdConfigurari, Qt::LeftButton);
        frmConf* conf = frmConf::loaded();
        QVERIFY(conf && conf->isVisible());
        QTest::keyClick(conf->txtServer, Qt::Key_Escape);
        // After Escape the configuration window is no longer loaded and the main window is back to
        // signed out.
        QVERIFY(!frmConf::loaded());
        QVERIFY(fx->shownSignedOut());
    }

    // The working area behind the new-company panel looks disabled, and an unticked right
    // shows on the black rows of the rights grid.
    void legibility() {
        fx->signIn();
        QPushButton* button = main().cmdSterge;
        const QImage enabled = button->grab().toImage();
        main().frmControl->setEnabled(false);
        const QImage disabled = button->grab().toImage();
        main().frmControl->setEnabled(true);
        // The button must look different once its frame is disabled.
        QVERIFY(enabled != disabled);

        // With A cleared for the Administrator group, the first row's A cell is expected to be
        // unchecked.
        fx->sql("UPDATE Drepturi SET A = 0 WHERE Grupa = 'Administrator'");
        QTest::mouseClick(main().cmdDrept, Qt::LeftButton);
        FrmDrept& rights = FrmDrept::instance(main());
        QTableView* view = rights.Grid->view;
        int flagColumn = -1;
        for (int c = 0; c < view->model()->columnCount(); ++c)
            if (view->model()->headerData(c, Qt::Horizontal).toString() == "A")
                flagColumn = c;
        QVERIFY(flagColumn >= 0);
        const QModelIndex cell = view->model()->index(0, flagColumn);
        QCOMPARE(cell.data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        // Only the cell's rectangle is grabbed. The test counts clearly green pixels (green above
        // 128, red below 100), and more than 8 means the unticked box is visible on the row's
        // background.
        const QImage shot = view->viewport()->grab(view->visualRect(cell)).toImage();
        int green = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (qGreen(shot.pixel(x, y)) > 128 && qRed(shot.pixel(x, y)) < 100)
                    ++green;
        QVERIFY2(green > 8, "the unticked box does not show");
        // Closes the rights window before the test ends.
        rights.cmdJos_Click();
    }
};

QTEST_MAIN(TestWindows)
#include "tst_windows.moc"
