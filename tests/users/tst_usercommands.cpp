// The user list of the current company and the five user commands.
#include "console/shell/ui/listgrid.h"
#include "console/users/ui/frmdrept.h"
#include "console/users/ui/frmuser1.h"
#include "console/users/ui/usercommands.h"
#include "console/users/usercommands.h"
#include "tests/companies/tst_companylist_fixture.h"
#include <QScrollBar>

// Checks the statement and parsing helpers of the user commands, then drives the main window's
// user list and its commands through a ConsoleFixture.
class TestUserCommands : public QObject {
    Q_OBJECT

private slots:
    void statements_data() {
        QTest::addColumn<QString>("statement");
        QTest::addColumn<QString>("expected");
        // The company name is quoted with its apostrophes doubled, while the year goes in
        // unquoted.
        QTest::newRow("user list") << users::userListStatement("Test", "2003")
                                   << "SELECT Useri.Id, Useri.Username, Useri.Grupa,  "
                                      "Useri.IdSocietate FROM Useri , Societati WHERE "
                                      "Societati.Id = Useri.IdSocietate AND "
                                      "Societati.Societate = 'Test' AND Exercitiu = 2003";
        QTest::newRow("user list, quote doubled")
            << users::userListStatement("D'Arc", "2004")
            << "SELECT Useri.Id, Useri.Username, Useri.Grupa,  Useri.IdSocietate FROM Useri , "
               "Societati WHERE Societati.Id = Useri.IdSocietate AND Societati.Societate = "
               "'D''Arc' AND Exercitiu = 2004";
        QTest::newRow("company id") << users::companyIdStatement("Test", "2003")
                                    << "SELECT Id FROM SOCIETATI  WHERE Societate = 'Test' AND "
                                       "Exercitiu = 2003";
        QTest::newRow("company id, quote doubled")
            << users::companyIdStatement("a'b'", "1999")
            << "SELECT Id FROM SOCIETATI  WHERE Societate = 'a''b''' AND Exercitiu = 1999";
        // The id is printed in full, so 70000 is not cut to 16 bits.
        QTest::newRow("delete") << users::userDeleteStatement(7)
                                << "DELETE FROM Useri Where (Id = 7)";
        QTest::newRow("delete, id beyond 16 bits")
            << users::userDeleteStatement(70000) << "DELETE FROM Useri Where (Id = 70000)";
        // The name follows a "\r\n" line break in the question text.
        QTest::newRow("delete question")
            << users::deleteQuestion("ion") << "Doriti stergerea utilizatorului : \r\nion";
    }
    void statements() {
        QFETCH(QString, statement);
        QFETCH(QString, expected);
        QCOMPARE(statement, expected);
    }

    void parseId_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<qint32>>("id");
        // Accepts any qint32 up to 2147483647. Larger values, non-digits and empty text give an
        // empty optional.
        QTest::newRow("small") << "12" << std::optional<qint32>(12);
        QTest::newRow("past 16 bits") << "40000" << std::optional<qint32>(40000);
        QTest::newRow("largest") << "2147483647" << std::optional<qint32>(2147483647);
        QTest::newRow("past 32 bits") << "2147483648" << std::optional<qint32>();
        QTest::newRow("not a number") << "x1" << std::optional<qint32>();
        QTest::newRow("empty") << "" << std::optional<qint32>();
    }
    void parseId() {
        QFETCH(QString, text);
        QFETCH(std::optional<qint32>, id);
        QCOMPARE(users::parseId(text), id);
    }

    // Creates only the fixture; each test sets up its own companies and users.
    void initTestCase() {
        fx = std::make_unique<ConsoleFixture>();
        QVERIFY(fx->started);
    }
    void cleanupTestCase() { fx.reset(); }
    void init() { fx->dialog.clear(); }
    void cleanup() {
        // Hides the editor and rights windows that some tests open, so none is visible when the
        // next test starts.
        frmUser1::instance(fx->main()).hide();
        FrmDrept::instance(fx->main()).hide();
    }

    void userGrid() {
        fx->clearCompanies();
        const qint32 company = fx->addCompany("Test", 2003);
        const qint32 ana = fx->addUser(company, "ana");
        fx->signIn();
        conv::ListGrid* grid = fx->main().lstUser;
        QVERIFY(!grid->isHidden());
        // Five cells per row; the fifth is empty for this user.
        QCOMPARE(ConsoleFixture::cells(grid),
                 (QList<QStringList>{{QString::number(ana), "ana", "Administrator",
                                      QString::number(company), ""}}));
        // Only the name and group columns are shown.
        const QList<bool> hidden = {true, false, false, true, true};
        for (int c = 0; c < 5; ++c)
            QCOMPARE(grid->isColumnHidden(c), hidden[c]);
        // The width is given in twips and converted with conv::twipsToPixels.
        QCOMPARE(grid->columnWidth(1), conv::twipsToPixels(1700));
        // The header text includes a trailing space.
        QCOMPARE(grid->model()->headerData(1, Qt::Horizontal).toString(),
                 QStringLiteral("Utilizator "));
        QCOMPARE(grid->currentRow(), 0);
    }

    // With more users than rows, the current row (the first after every refresh) is in
    // sight after a refresh made while the window was hidden, as when it comes back from
    // the editor: the next command acts on a row the administrator sees.
    void currentRowVisibleAfterRefresh() {
        fx->clearCompanies();
        const qint32 company = fx->addCompany("Test", 2003);
        for (int i = 0; i < 30; ++i)
            fx->addUser(company, QStringLiteral("user%1").arg(i, 2, 10, QLatin1Char('0')));
        fx->signIn();
        conv::ListGrid* grid = fx->main().lstUser;
        // Scrolling to the bottom moves row 0 out of sight before the refresh.
        grid->scrollToBottom();
        QVERIFY(grid->verticalScrollBar()->value() > 0);
        // Signing out and showing the working frame again redraws the list as it would after the
        // editor closes.
        fx->main().ReturnToSignIn();
        fx->main().ShowWorking();
        QCOMPARE(grid->currentRow(), 0);
        const QRect row = grid->visualRect(grid->model()->index(0, 1));
        QVERIFY2(grid->viewport()->rect().contains(row), "the current row is out of sight");
    }

    // A command with nothing to act on says so, moves the focus to "Societate Noua" and
    // leaves the main window as it was.
    void refusals_data() {
        QTest::addColumn<bool>("withCompany");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("message");
        // Without a company, the company grid is hidden. The user list is hidden in every row
        // because no user exists.
        QTest::newRow("add without companies") << false << "cmdAddUser"
                                               << "Mai intii creati o societate";
        QTest::newRow("change without users") << true << "cmdModificaUser"
                                              << "Nu este nimic de modificat";
        QTest::newRow("delete without users") << true << "cmdStergeUser"
                                              << "Nu este nimic de sters";
        QTest::newRow("change without companies") << false << "cmdModificaUser"
                                                  << "Nu este nimic de modificat";
    }
    void refusals() {
        QFETCH(bool, withCompany);
        QFETCH(QString, button);
        QFETCH(QString, message);
        fx->clearCompanies();
        if (withCompany)
            fx->addCompany("Goala", 2010);
        fx->signIn();
        frmServer& w = fx->main();
        QCOMPARE(w.GridSocietati->isHidden(), !withCompany);
        QVERIFY(w.lstUser->isHidden());
        const int before = fx->value("SELECT count(*) FROM Useri").toInt();
        QTest::mouseClick(w.findChild<QPushButton*>(button), Qt::LeftButton);
        QCOMPARE(fx->dialog.shown(), (QList<msg::Shown>{{message, 16, 0, "Eroare"}}));
        QVERIFY(fx->shownWorking());
        // After a refusal, focus goes to cmdNou whichever command was refused.
        QCOMPARE(w.focusWidget(), w.cmdNou);
        QCOMPARE(fx->value("SELECT count(*) FROM Useri").toInt(), before);
        QVERIFY(!frmUser1::instance(w).isVisible());
    }

    // Yes deletes exactly the selected user (ids past 16 bits included); No deletes nothing.
    void deleteUser_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("largeIds");
        QTest::newRow("yes") << msg::Yes << false;
        QTest::newRow("no") << msg::No << false;
        QTest::newRow("yes, ids past 16 bits") << msg::Yes << true;
    }
    void deleteUser() {
        QFETCH(int, answer);
        QFETCH(bool, largeIds);
        fx->clearCompanies();
        const qint32 company = fx->addCompany("Test", 2003);
        // Both companies have a "dan", so a delete that matched by name would remove two rows
        // instead of one.
        fx->addUser(company, "ana");
        qint32 dan = fx->addUser(company, "dan");
        const qint32 other = fx->addCompany("Alta", 2003);
        fx->addUser(other, "dan");
        // Adding 65536 changes the id by exactly 2^16. An id cut to 16 bits would equal the old
        // id, which no longer exists.
        if (largeIds) {
            // An id that does not fit in 16 bits: a wrapped id would miss the row.
            fx->sql(
                QStringLiteral("UPDATE Useri SET Id = %1 WHERE Id = %2").arg(dan + 65536).arg(dan));
            dan += 65536;
        }
        fx->signIn();
        frmServer& w = fx->main();
        // Selecting the Test row updates lblSoc, which decides whose users the list shows.
        for (int r = 0; r < w.GridSocietati->rowCount(); ++r)
            if (w.GridSocietati->text(r, 0) == "Test")
                w.GridSocietati->setCurrentCell(r, 0);
        QCOMPARE(w.lblSoc->text(), QStringLiteral("Test"));
        int row = -1;
        for (int r = 0; r < w.lstUser->rowCount(); ++r)
            if (w.lstUser->text(r, 1) == "dan")
                row = r;
        QVERIFY(row >= 0);
        w.lstUser->setCurrentCell(row, 1);

        fx->dialog.answer(answer);
        QTest::mouseClick(w.cmdStergeUser, Qt::LeftButton);
        QCOMPARE(fx->dialog.shown(),
                 (QList<msg::Shown>{
                     {"Doriti stergerea utilizatorului : \r\ndan", 32, 4, "Stergere Utilizator"}}));
        const int left = fx->value("SELECT count(*) FROM Useri").toInt();
        const bool danLeft =
            fx->value(QStringLiteral("SELECT count(*) FROM Useri WHERE Id = %1").arg(dan))
                .toInt() == 1;
        // Yes leaves ana and the other company's dan, so 2 rows; No leaves all 3.
        QCOMPARE(left, answer == msg::Yes ? 2 : 3);
        QCOMPARE(danLeft, answer != msg::Yes);
        QCOMPARE(w.lstUser->rowCount(), answer == msg::Yes ? 1 : 2);
        QVERIFY(fx->shownWorking());
        // Focus stays on the delete button after the command.
        QCOMPARE(w.focusWidget(), w.cmdStergeUser);
    }

    // The add and change commands sign the main window out, hide it and open the editor with
    // the parameters of their mode; ids past 16 bits arrive intact.
    void openEditor_data() {
        QTest::addColumn<bool>("change");
        QTest::newRow("add") << false;
        QTest::newRow("change") << true;
    }
    void openEditor() {
        QFETCH(bool, change);
        fx->clearCompanies();
        const qint32 company = fx->addCompany("Test", 2003);
        fx->addUser(company, "ana");
        const qint32 ion = fx->addUser(company, "ion");
        // Raising the id by 70000 takes it past 16 bits.
        fx->sql(QStringLiteral("UPDATE Useri SET Id = %1 WHERE Id = %2").arg(ion + 70000).arg(ion));
        fx->signIn();
        frmServer& w = fx->main();
        frmUser1& editor = frmUser1::instance(w);
        // Set to -1 first so the test can tell whether the command writes it: add leaves it
        // unchanged, change sets the company id.
        editor.IdSocietate = -1;
        for (int r = 0; r < w.lstUser->rowCount(); ++r)
            if (w.lstUser->text(r, 1) == "ion")
                w.lstUser->setCurrentCell(r, 1);

        QTest::mouseClick(change ? w.cmdModificaUser : w.cmdAddUser, Qt::LeftButton);
        QVERIFY(fx->dialog.shown().isEmpty());
        QVERIFY(fx->signedOutAndHidden());
        QVERIFY(editor.isVisible());
        QCOMPARE(editor.focusWidget(), editor.txtUSER);
        QVERIFY(!editor.Administrator);
        QCOMPARE(editor.Adauga, !change);
        // IdSoc holds the selected user's id in change mode and the company id in add mode.
        QCOMPARE(editor.IdSoc, change ? ion + 70000 : company);
        QCOMPARE(editor.IdSocietate, change ? company : -1);
        QCOMPARE(editor.strUser, change ? QStringLiteral("ion") : QString());
    }

    // A failing add (no company matches the label) says so and brings the main window back on
    // its sign-in frame instead of leaving no window at all.
    void addWithoutMatchingCompany() {
        fx->clearCompanies();
        fx->addCompany("Test", 2003);
        fx->signIn();
        frmServer& w = fx->main();
        // A label that matches no company makes the company lookup of the add fail.
        w.lblSoc->setText("Nimeni");
        QTest::mouseClick(w.cmdAddUser, Qt::LeftButton);
        QCOMPARE(fx->dialog.shown(),
                 (QList<msg::Shown>{{"Nu ati selectat nici o societate!", 64, 0, "Atentie!"}}));
        QVERIFY(fx->shownSignedOut());
        QVERIFY(!frmUser1::instance(w).isVisible());
    }

    // The rights window and the administrator's credentials open with the main window signed
    // out and hidden.
    void openOtherWindows() {
        fx->clearCompanies();
        fx->signIn();
        frmServer& w = fx->main();
        frmUser1& editor = frmUser1::instance(w);
        // Cleared first, so the check that follows shows cmdAdmin set it.
        editor.Administrator = false;
        QTest::mouseClick(w.cmdAdmin, Qt::LeftButton);
        QVERIFY(fx->signedOutAndHidden());
        QVERIFY(editor.isVisible());
        QVERIFY(editor.Administrator);
        editor.hide();

        // The previous command signed the main window out, so it signs in again before the next
        // one.
        fx->signIn();
        QTest::mouseClick(w.cmdDrept, Qt::LeftButton);
        QVERIFY(fx->signedOutAndHidden());
        QVERIFY(FrmDrept::instance(w).isVisible());
        QVERIFY(fx->dialog.shown().isEmpty());
    }

    // A company whose name holds a quote still lists its users.
    void quotedCompanyName() {
        fx->clearCompanies();
        const qint32 company = fx->addCompany("D'Arc", 2004);
        fx->addUser(company, "ana");
        fx->signIn();
        // The label keeps the quote as typed; listing the users still works and shows no error.
        QCOMPARE(fx->main().lblSoc->text(), QStringLiteral("D'Arc"));
        QVERIFY(!fx->main().lstUser->isHidden());
        QVERIFY(fx->dialog.shown().isEmpty());
    }

private:
    // Created in initTestCase and released in cleanupTestCase; the tests share one fixture.
    std::unique_ptr<ConsoleFixture> fx;
};

QTEST_MAIN(TestUserCommands)
#include "tst_usercommands.moc"
