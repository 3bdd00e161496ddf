// The user editor as the administrator uses it: adding and changing users of the current
// company and year, and changing the administrator's own credentials.
#include "console/shell/ui/conventions.h"
#include "console/shell/ui/listgrid.h"
#include "console/users/ui/frmdrept.h"
#include "console/users/ui/frmuser1.h"
#include "tests/support/consolefixture.h"
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>

// Drives the real editor window through the console fixture, pressing its buttons and answering
// its questions. Each test compares what the database holds with what the window shows. Every
// paired x_data slot feeds its x slot one row at a time. cleanup runs after every test function
// and presses Cancel if the editor was left open, so the next test starts with the editor closed.
class TestUserEditor : public QObject {
    Q_OBJECT

    std::unique_ptr<ConsoleFixture> fx;
    // These ids are set by freshCompanies, so a test that reads them must call it first. Until
    // then they hold 0.
    qint32 test = 0;  // "Test" 2003
    qint32 other = 0; // "Zeta" 2003
    qint32 bob = 0;   // in "Test", group "Operator"

    // All helpers and tests reach the same window through this call. Text typed through one call
    // is read back through another, and visibility is checked across clicks.
    frmUser1& editor() { return frmUser1::instance(fx->main()); }

    // Signs in on "Test" 2003 holding "bob" (group Operator) and "carol", with "dan" in "Zeta".
    void freshCompanies() {
        // Clearing the companies first makes every test start from the same two companies,
        // whatever earlier tests inserted.
        fx->sql("DELETE FROM Societati"); // and their users
        test = fx->addCompany("Test", 2003);
        other = fx->addCompany("Zeta", 2003);
        bob = fx->addUser(test, "bob");
        // Gives bob known stored values. change() checks that the editor opens on exactly these
        // values, and cancelWritesNothing checks that the password 'old' is still there
        // afterwards.
        fx->sql(QStringLiteral("UPDATE Useri SET Grupa = 'Operator', Password = 'old', Nume = "
                               "'Bobescu', Prenume = 'Bob', Cnp = '1800101' WHERE Id = %1")
                    .arg(bob));
        fx->addUser(test, "carol");
        fx->addUser(other, "dan");
        // The grid is searched only after signIn, so the row is picked from the company list the
        // signed-in console shows.
        fx->signIn();
        conv::ListGrid* grid = fx->main().GridSocietati;
        // Names are trimmed before comparing. If several rows matched, the last match would stay
        // current.
        for (int r = 0; r < grid->rowCount(); ++r)
            if (grid->text(r, 0).trimmed() == "Test")
                grid->setCurrentCell(r, 0);
        // PuneUsar is called only once "Test" is current. add() later expects lstUser to hold the
        // two users of Test, bob and carol.
        fx->main().PuneUsar();
        // Drops every message recorded during sign-in, so tests compare only the messages the
        // editor itself raises.
        fx->dialog.clear();
    }

    // Column 1 is matched exactly, without the trimming the company search uses. A name missing
    // from the list leaves the current row as it was.
    void selectUser(const QString& name) {
        conv::ListGrid* users = fx->main().lstUser;
        for (int r = 0; r < users->rowCount(); ++r)
            if (users->text(r, 1) == name)
                users->setCurrentCell(r, 1);
    }

    // Box 0 takes the new password and box 1 its confirmation, matching the layout rows txtPASS_0
    // and txtPASS_1.
    void fill(const QString& user, const QString& password, const QString& confirmation) {
        editor().txtUSER->setText(user);
        editor().txtPASS[0]->setText(password);
        editor().txtPASS[1]->setText(confirmation);
    }

    // The lookup is keyed by name and company together, because the same username may exist in two
    // companies ("dan" is added to Test in one add row).
    QVariantList userRow(const QString& name, qint32 company) {
        const auto rows = fx->rows(QStringLiteral("SELECT Password, Grupa, Nume, Prenume, Cnp "
                                                  "FROM Useri WHERE Username = %1 AND "
                                                  "IdSocietate = %2")
                                       .arg(ConsoleFixture::quoted(name))
                                       .arg(company));
        // With no row or several rows, the result is a one-element list holding the row count, for
        // example {0}. A comparison against a five-field row then fails and shows how many rows
        // matched.
        return rows.size() == 1 ? rows[0] : QVariantList{rows.size()};
    }

private slots:
    void initTestCase() {
        fx = std::make_unique<ConsoleFixture>();
        // If the fixture failed to start, the run stops here, since every later test needs it.
        QVERIFY(fx->started);
    }
    void cleanupTestCase() { fx.reset(); }
    void cleanup() {
        if (editor().isVisible())
            editor().cmdCancelPass_Click();
    }

    void layout_data();
    void layout();
    void tabOrder();
    void look();
    void add_data();
    void add();
    void change_data();
    void change();
    void administrator();
    void cancelWritesNothing();
    void failureIsReported();
};

// The controls of the editor and of the rights window by name, with caption and place (left,
// top, width, height in twips; a width of 0 checks the position only).
void TestUserEditor::layout_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QRect>("twips");
    // Each row is named "window control", for example "FrmDrept lblLabels_3". This keeps names
    // that occur in both windows, such as lblLabels_0 and lblLabels_3, as distinct rows.
    const auto row = [](const char* window, const char* name, const char* caption, QRect twips) {
        QTest::addRow("%s %s", window, name) << window << name << caption << twips;
    };
    // Labels in the editor get width 0, so only their position is checked. For example,
    // lblLabels_0 must sit at 480,480 twips after conversion.
    row("frmUser1", "lblLabels_0", "Utilizator :", {480, 480, 0, 0});
    row("frmUser1", "txtUSER", "", {2070, 480, 2160, 255});
    row("frmUser1", "zDEpozit", "Grupa:", {4800, 495, 0, 0});
    row("frmUser1", "cmbDepozit", "", {6360, 525, 2175, 315});
    row("frmUser1", "lblLabels_4", "Nume :", {480, 1200, 0, 0});
    row("frmUser1", "txtNume_3", "", {2070, 1200, 2175, 255});
    row("frmUser1", "lblLabels_3", "Prenume :", {4800, 1200, 0, 0});
    row("frmUser1", "txtPrenume_2", "", {6375, 1200, 2175, 255});
    row("frmUser1", "lblLabels_1", "Parola Noua :", {480, 1920, 0, 0});
    row("frmUser1", "txtPASS_0", "", {2070, 1920, 2175, 255});
    row("frmUser1", "lblLabels_2", "Verifica Parola :", {4800, 1920, 0, 0});
    row("frmUser1", "txtPASS_1", "", {6360, 1920, 2175, 255});
    row("frmUser1", "lblLabels_5", "CNP :", {480, 2595, 0, 0});
    row("frmUser1", "txtCnp_0", "", {2040, 2595, 2175, 255});
    row("frmUser1", "cmdAcceptaPass", "Accepta", {5940, 3450, 1290, 375});
    row("frmUser1", "cmdCancelPass", "Renunta", {7440, 3450, 1290, 375});
    // Rows for the rights window give full sizes even for labels, so their size is checked as
    // well.
    row("FrmDrept", "lblLabels_3", "Grupa User :", {300, 450, 1110, 240});
    row("FrmDrept", "cmb", "", {1500, 383, 2220, 375});
    row("FrmDrept", "cmd_0", "Adauga Grupa", {3930, 383, 1530, 375});
    row("FrmDrept", "cmd_1", "Sterge Grupa", {5520, 383, 1530, 375});
    row("FrmDrept", "cmd_2", "Modifica Grupa", {7110, 383, 1530, 375});
    row("FrmDrept", "Grid", "", {60, 930, 8685, 6375});
    row("FrmDrept", "frmG", "Grupe Utilizatori", {2625, 3030, 3615, 1455});
    row("FrmDrept", "lblLabels_0", "Nume :", {150, 345, 630, 240});
    row("FrmDrept", "txtG", "", {930, 270, 2295, 420});
    row("FrmDrept", "cmdG_0", "Adauga", {330, 885, 1290, 375});
    row("FrmDrept", "cmdG_1", "Iesire", {2025, 885, 1290, 375});
    row("FrmDrept", "cmdJos", " Iesire", {7230, 7530, 1290, 375});
}

void TestUserEditor::layout() {
    QFETCH(QString, window);
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QRect, twips);
    QWidget& w =
        window == "frmUser1" ? static_cast<QWidget&>(editor()) : FrmDrept::instance(fx->main());
    // findChildren searches all descendants by object name. Requiring exactly one hit catches a
    // missing control as well as a duplicated name.
    const QList<QWidget*> found = w.findChildren<QWidget*>(name);
    QCOMPARE(found.size(), 1);
    const QWidget* control = found[0];
    // A caption is compared only for labels, buttons and group boxes. For edit boxes, combos and
    // the grid, the caption column is empty and is not checked.
    if (const auto* label = qobject_cast<const QLabel*>(control))
        QCOMPARE(label->text(), caption);
    else if (const auto* button = qobject_cast<const QAbstractButton*>(control))
        QCOMPARE(button->text(), caption);
    else if (const auto* frame = qobject_cast<const QGroupBox*>(control))
        QCOMPARE(frame->title(), caption);
    // Each of the four twip values is converted on its own, so a rounded position and a rounded
    // size are compared separately.
    const QRect expected(conv::twipsToPixels(twips.x()), conv::twipsToPixels(twips.y()),
                         conv::twipsToPixels(twips.width()), conv::twipsToPixels(twips.height()));
    QCOMPARE(control->pos(), expected.topLeft());
    if (twips.width() > 0)
        QCOMPARE(control->size(), expected.size());
}

// Tab goes through the editor's boxes and buttons in the order of its layout.
void TestUserEditor::tabOrder() {
    frmUser1& e = editor();
    const QList<QWidget*> expected{e.txtUSER,    e.cmbDepozit,     e.txtNume,
                                   e.txtPrenume, e.txtPASS[0],     e.txtPASS[1],
                                   e.txtCnp,     e.cmdAcceptaPass, e.cmdCancelPass};
    // The walk starts at txtUSER and follows the focus chain. It stops when the chain returns to
    // txtUSER or when nine widgets, the length of expected, have been collected.
    QList<QWidget*> order{e.txtUSER};
    for (QWidget* w = e.txtUSER->nextInFocusChain(); w != e.txtUSER && order.size() < 9;
         w = w->nextInFocusChain())
        if (w->focusPolicy() & Qt::TabFocus)
            order.append(w);
    QCOMPARE(order, expected);
}

// Both windows wear the console's black and green, and every box of the editor shows its
// frame line on the black.
void TestUserEditor::look() {
    // The same three palette roles are checked on both windows.
    for (QWidget* w : {static_cast<QWidget*>(&editor()),
                       static_cast<QWidget*>(&FrmDrept::instance(fx->main()))}) {
        QCOMPARE(w->palette().color(QPalette::Window), conv::RestColour);
        QCOMPARE(w->palette().color(QPalette::WindowText), conv::TextColour);
        QCOMPARE(w->palette().color(QPalette::ButtonText), conv::TextColour);
    }
    // Every frame in Shape2 must be drawn as a box whose line uses the text colour.
    for (const QFrame* shape : editor().Shape2) {
        QCOMPARE(shape->frameShape(), QFrame::Box);
        QCOMPARE(shape->palette().color(QPalette::WindowText), conv::TextColour);
    }
}

void TestUserEditor::add_data() {
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("confirmation");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<bool>("inserted");
    QTest::addColumn<bool>("stillOpen");
    // This confirmation question is asked before a write. It is the first message in every row
    // where the two passwords match.
    const QString sure = "Sunteti sigur ca vreti sa faceti modificarile ?";
    QTest::newRow("equal passwords, yes, apostrophe kept")
        << "mihai"
        << "o'k"
        << "o'k" << msg::Yes << QStringList{sure} << true << false;
    // Answering No writes nothing and leaves the editor open.
    QTest::newRow("equal passwords, no") << "mihai"
                                         << "pw"
                                         << "pw" << msg::No << QStringList{sure} << false << true;
    // When the passwords differ, only the mismatch message appears and the question is never
    // asked. The focus then goes to the confirmation box.
    QTest::newRow("passwords differ in letter case")
        << "mihai"
        << "pw"
        << "pW" << msg::Yes << QStringList{"Nu se verifica parola !!"} << false << true;
    // Here the duplicate check comes after the question: both messages show, nothing is inserted,
    // and the editor closes.
    QTest::newRow("name of a user of the same company and year")
        << "carol"
        << "pw"
        << "pw" << msg::Yes << QStringList{sure, "Utilizatorul exista deja !"} << false << false;
    // A name already used in another company is accepted, because duplicates are counted only
    // within the current company.
    QTest::newRow("name of a user of another company")
        << "dan"
        << "pw"
        << "pw" << msg::Yes << QStringList{sure} << true << false;
}

void TestUserEditor::add() {
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, confirmation);
    QFETCH(int, answer);
    QFETCH(QStringList, messages);
    QFETCH(bool, inserted);
    QFETCH(bool, stillOpen);
    freshCompanies();
    const int before = fx->value("SELECT count(*) FROM Useri").toInt();

    QTest::mouseClick(fx->main().cmdAddUser, Qt::LeftButton);
    QVERIFY(editor().isVisible());
    // Add opens with an empty name box, even when an earlier test typed into it.
    QCOMPARE(editor().txtUSER->text(), QString());
    fill(user, password, confirmation);
    // If no "Operator" entry exists, findText returns -1 and the combo is left with no selection.
    editor().cmbDepozit->setCurrentIndex(editor().cmbDepozit->findText("Operator"));
    editor().txtNume->setText("Pop");
    editor().txtPrenume->setText("Ana");
    editor().txtCnp->setText("2800101");
    // The answer is queued before the click, because the question is asked during the click.
    fx->dialog.answer(answer);
    QTest::mouseClick(editor().cmdAcceptaPass, Qt::LeftButton);

    QStringList shown;
    for (const msg::Shown& s : fx->dialog.shown())
        shown << s.text;
    QCOMPARE(shown, messages);
    QCOMPARE(fx->value("SELECT count(*) FROM Useri").toInt(), before + (inserted ? 1 : 0));
    if (inserted)
        QCOMPARE(userRow(user, test),
                 (QVariantList{password, "Operator", "Pop", "Ana", "2800101"}));
    QCOMPARE(editor().isVisible(), stillOpen);
    if (stillOpen) {
        // If the passwords matched but the answer was No, the focus sits on Cancel. If they
        // differed, it sits on the confirmation box.
        QCOMPARE(editor().focusWidget(), password == confirmation
                                             ? static_cast<QWidget*>(editor().cmdCancelPass)
                                             : editor().txtPASS[1]);
    } else {
        QVERIFY(fx->shownWorking());
        // Test starts with bob and carol, so the list shows 2 rows, or 3 when a user was added.
        QCOMPARE(fx->main().lstUser->rowCount(), 2 + (inserted ? 1 : 0));
    }
}

void TestUserEditor::change_data() {
    QTest::addColumn<QString>("newName");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("storedName");
    QTest::addColumn<QString>("storedPassword");
    QTest::newRow("same name, new password") << "bob"
                                             << "n'ou"
                                             << ""
                                             << "bob"
                                             << "n'ou";
    // Leaving both boxes empty keeps the stored password 'old'.
    QTest::newRow("same name, password boxes left empty") << "bob"
                                                          << ""
                                                          << ""
                                                          << "bob"
                                                          << "old";
    // Renaming to carol is refused and nothing is written, including the first name, which stays
    // "Bob".
    QTest::newRow("name of a user of the same company") << "carol"
                                                        << "x"
                                                        << "Utilizatorul exista deja !"
                                                        << "bob"
                                                        << "old";
    // The name "dan" belongs to Zeta only, so bob may take it. His row keeps the Test company.
    QTest::newRow("name of a user of another company") << "dan"
                                                       << "x"
                                                       << ""
                                                       << "dan"
                                                       << "x";
}

void TestUserEditor::change() {
    QFETCH(QString, newName);
    QFETCH(QString, password);
    QFETCH(QString, message);
    QFETCH(QString, storedName);
    QFETCH(QString, storedPassword);
    freshCompanies();
    selectUser("bob");
    QTest::mouseClick(fx->main().cmdModificaUser, Qt::LeftButton);
    QVERIFY(editor().isVisible());
    // The editor opens on the user as stored, its group included.
    QCOMPARE(editor().txtUSER->text(), QString("bob"));
    QCOMPARE(editor().cmbDepozit->currentText(), QString("Operator"));
    QCOMPARE(editor().txtNume->text(), QString("Bobescu"));
    QCOMPARE(editor().txtPrenume->text(), QString("Bob"));
    QCOMPARE(editor().txtCnp->text(), QString("1800101"));
    // The password boxes open empty. This is what lets the "boxes left empty" row keep the stored
    // password.
    QVERIFY(editor().txtPASS[0]->text().isEmpty() && editor().txtPASS[1]->text().isEmpty());

    // The same text goes into both boxes, so the passwords always match in this test.
    fill(newName, password, password);
    editor().txtPrenume->setText("Robert");
    fx->dialog.answer(msg::Yes);
    QTest::mouseClick(editor().cmdAcceptaPass, Qt::LeftButton);

    const QList<msg::Shown> shown = fx->dialog.shown();
    // A successful change shows only the question. A refused one shows the question followed by
    // the message.
    QCOMPARE(shown.size(), message.isEmpty() ? 1 : 2);
    if (!message.isEmpty())
        QCOMPARE(shown.last(), (msg::Shown{message, 64, 0, "Modificari Utilizatori"}));
    const auto row =
        fx->rows(QStringLiteral("SELECT Username, Password, Grupa, Prenume, IdSocietate FROM Useri "
                                "WHERE Id = %1")
                     .arg(bob));
    // Grupa stays "Operator" and IdSocietate stays test in every row. The first name changes only
    // when the write succeeds.
    QCOMPARE(row, (QList<QVariantList>{{storedName, storedPassword, "Operator",
                                        message.isEmpty() ? "Robert" : "Bob", test}}));
    // strUser follows the new name only after a successful write.
    QCOMPARE(editor().strUser, message.isEmpty() ? newName : QString("bob"));
    QVERIFY(!editor().isVisible());
    QVERIFY(fx->shownWorking());
}

void TestUserEditor::administrator() {
    freshCompanies();
    fx->sql("INSERT INTO Admin ([User], Pass) VALUES ('x', 'y')");
    QTest::mouseClick(fx->main().cmdAdmin, Qt::LeftButton);
    QVERIFY(editor().isVisible());
    QVERIFY(editor().txtUSER->text().isEmpty());
    // In administrator mode the group combo holds no entries.
    QCOMPARE(editor().cmbDepozit->count(), 0);
    fill("sef", "p'1", "p'1");
    fx->dialog.answer(msg::Yes);
    QTest::mouseClick(editor().cmdAcceptaPass, Qt::LeftButton);
    QVERIFY(fx->shownWorking());
    QCOMPARE(fx->rows("SELECT [User], Pass FROM Admin"),
             (QList<QVariantList>{{"sef", "p'1"}, {"sef", "p'1"}}));

    // The next sign-in needs the new pair.
    fx->dialog.clear();
    // The fixture's usual pair no longer matches, so the control panel stays hidden and the login
    // error is shown.
    fx->signIn();
    QVERIFY(fx->main().frmControl->isHidden());
    QCOMPARE(fx->dialog.last().text, QString("Parola sau utilizator gresit! "));
    fx->main().txtUSER->setText("sef");
    fx->main().txtPASS->setText("p'1");
    QTest::mouseClick(fx->main().cmdAcceptaPass, Qt::LeftButton);
    QVERIFY(fx->shownWorking());

    // Restores the single pair 'a','b' so that later signIn calls succeed.
    fx->sql("DELETE FROM Admin");
    fx->sql("INSERT INTO Admin ([User], Pass) VALUES ('a', 'b')");
}

void TestUserEditor::cancelWritesNothing() {
    freshCompanies();
    selectUser("bob");
    QTest::mouseClick(fx->main().cmdModificaUser, Qt::LeftButton);
    fill("robert", "x", "x");
    QTest::mouseClick(editor().cmdCancelPass, Qt::LeftButton);
    // Cancel asks nothing and writes nothing.
    QVERIFY(fx->dialog.shown().isEmpty());
    QCOMPARE(userRow("bob", test).value(0).toString(), QString("old"));
    QVERIFY(!editor().isVisible());
    // Cancel also signs the console out and clears the login name box.
    QVERIFY(fx->shownSignedOut());
    QVERIFY(fx->main().txtUSER->text().isEmpty());
}

// A statement the server refuses is reported; nothing is written, the editor stays open and
// the console stays usable.
void TestUserEditor::failureIsReported() {
    freshCompanies();
    QTest::mouseClick(fx->main().cmdAddUser, Qt::LeftButton);
    fill("mihai", "pw", "pw");
    fx->sql(QStringLiteral("DELETE FROM Societati WHERE Id = %1").arg(test)); // gone meanwhile
    fx->dialog.answer(msg::Yes);
    QTest::mouseClick(editor().cmdAcceptaPass, Qt::LeftButton);
    // The two messages are the question followed by the error report.
    QCOMPARE(fx->dialog.shown().size(), 2);
    QCOMPARE(fx->dialog.last().icon, int(msg::Error));
    QCOMPARE(fx->dialog.last().title, QString("Eroare"));
    QCOMPARE(fx->value("SELECT count(*) FROM Useri WHERE Username = 'mihai'").toInt(), 0);
    QVERIFY(editor().isVisible());
    // Cancel closes the editor here, so cleanup has nothing left to close.
    QTest::mouseClick(editor().cmdCancelPass, Qt::LeftButton);
    QVERIFY(fx->shownSignedOut());
}

QTEST_MAIN(TestUserEditor)
#include "tst_usereditor.moc"
