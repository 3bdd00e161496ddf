// The main window against a small administration database: its controls, the administrator
// sign-in, the way back to the sign-in frame, the second copy, and failures that keep the
// console usable.
#include "common/messagedialog.h"
#include "common/provisioningtexts.h"
#include "common/servermanager.h"
#include "console/shell/adminconnection.h"
#include "console/shell/signin.h"
#include "console/shell/ui/frmserver.h"
#include "console/shell/ui/listgrid.h"
#include "tests/shell/layoutcheck.h"
#include "tests/support/tempinstance.h"
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>

using Rows = QList<QVariantList>;

namespace {

// Turns a cell value into an SQL literal for the INSERT statements that signIn builds. A null
// QVariant becomes the bare word NULL, so the column holds a real null, which the "null password"
// row needs. Any other value becomes its string, passed through admin::q and put inside single
// quotes.
QString literal(const QVariant& value) {
    return value.isNull() ? QStringLiteral("NULL")
                          : QStringLiteral("'") + admin::q(value.toString()) + QStringLiteral("'");
}

} // namespace

// Every test uses the one frmServer built in initTestCase, and init puts it back into the
// signed-out frame before each test. dialog_ records each message the window would show, and the
// tests read those back through shown() and last().
class SignInTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void decide_data();
    void decide();
    void opensSignedOutWithItsControls();
    void controls_data();
    void controls();
    void framesDoNotOverlapTheirControls();
    void signIn_data();
    void signIn();
    void enterInThePasswordBoxSignsIn();
    void focusAfterSignIn_data();
    void focusAfterSignIn();
    void returnToSignInAndBack();
    void outlineOnActivation();
    void secondCopyIsRefused();
    void sharedRecordsetDiscipline();
    void failingQueryIsReportedAndConsoleStays();

private:
    // Types into both boxes and clicks Accepta, as a person would. QTest::keyClicks adds to the
    // text already in a box, so callers need init or an explicit clear to start from empty boxes.
    void typeAndAccept(const QString& user, const QString& pass);

    // Gives the database (exec) and the working folders (folder) used by initTestCase and by the
    // DROP and CREATE in the last test.
    TempInstance instance_;
    msg::ScriptedMessageDialog dialog_;
    msg::ScriptedMessageDialog box_;
    files::ScriptedFileChooser chooser_;
    // ctx_ must stay declared after dialog_, box_ and chooser_. Members are initialised in
    // declaration order, and ctx_ is built from those three.
    AppContext ctx_{dialog_, box_, chooser_};
    std::unique_ptr<frmServer> w_;
    // Read by the populate callback set in initTestCase to show or hide GridSocietati.
    // focusAfterSignIn sets it to choose where focus lands after sign-in, and init sets it back to
    // false.
    bool companies_ = false;
};

void SignInTest::initTestCase() {
    // The service login and a bare administration database with its Admin table.
    for (const QString& statement : provisioning::loginStatements()) {
        // A statement that throws is skipped so the remaining login statements still run. Only the
        // CREATE DATABASE and CREATE TABLE below are required to succeed.
        try {
            instance_.exec(statement);
        } catch (const std::exception&) {
        }
    }
    // The data and log files go under the instance's own "db" folder, so the database lives and
    // dies with the temporary instance.
    const QString folder = instance_.folder(QStringLiteral("db"));
    instance_.exec(srv::createDatabaseStatement(
        names::AdminDatabase, {QStringLiteral("AdmVirel_dat"), folder + "/AdmVirel.mdf"},
        {QStringLiteral("AdmVirel_log"), folder + "/AdmVirel.ldf"}));
    instance_.exec(QStringLiteral("CREATE TABLE [Admin] ([User] varchar(20), [Pass] varchar(20))"),
                   names::AdminDatabase);

    // Every frmServer built from ctx_ uses this same lock path. secondCopyIsRefused depends on
    // that when it builds more windows from ctx_.
    ctx_.instanceLockPath = instance_.folder(QStringLiteral("run")) + "/zaverud.lock";
    w_ = std::make_unique<frmServer>(ctx_);
    // The populate step installed here only shows or hides the company grid. The tests therefore
    // need no company data and can still decide which control gets focus after sign-in.
    w_->setPopuleaza([this] { w_->GridSocietati->setVisible(companies_); });
    // Form_Load returns false when it refuses to start, as secondCopyIsRefused shows. If the first
    // copy cannot start here, the whole suite stops.
    QVERIFY(w_->Form_Load());
}

void SignInTest::cleanupTestCase() {
    // The window is destroyed before the shared admin connection it used is closed.
    w_.reset();
    admin::closeAdminConnection();
}

// Each test starts on the signed-out frame with empty boxes, no recorded messages and the company
// grid hidden. The boxes are cleared because typeAndAccept adds to their text.
void SignInTest::init() {
    w_->ShowSignedOut();
    w_->txtUSER->clear();
    w_->txtPASS->clear();
    dialog_.clear();
    companies_ = false;
}

void SignInTest::typeAndAccept(const QString& user, const QString& pass) {
    QTest::keyClicks(w_->txtUSER, user);
    QTest::keyClicks(w_->txtPASS, pass);
    QTest::mouseClick(w_->cmdAcceptaPass, Qt::LeftButton);
}

void SignInTest::decide_data() {
    QTest::addColumn<bool>("hasRow");
    QTest::addColumn<QVariant>("storedUser");
    QTest::addColumn<QVariant>("storedPass");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("pass");
    QTest::addColumn<int>("outcome");
    // Outcomes are compared as int in the columns and in the QCOMPARE.
    const int match = int(signin::Outcome::Match);
    const int mismatch = int(signin::Outcome::Mismatch);
    const QVariant a(QStringLiteral("a")), b(QStringLiteral("b"));
    // The check is exact: letter case counts in both fields, a typed trailing blank is not
    // ignored, and a stored NULL never equals an empty typed string.
    QTest::newRow("match") << true << a << b << "a"
                           << "b" << match;
    QTest::newRow("user case") << true << a << b << "A"
                               << "b" << mismatch;
    QTest::newRow("password case") << true << a << b << "a"
                                   << "B" << mismatch;
    QTest::newRow("typed blank") << true << a << b << "a "
                                 << "b" << mismatch;
    QTest::newRow("null password, empty typed") << true << a << QVariant() << "a"
                                                << "" << mismatch;
    QTest::newRow("null user, empty typed") << true << QVariant() << b << ""
                                            << "b" << mismatch;
    // With no row at all, decide gives NoAdministrator whatever was typed, not Mismatch.
    QTest::newRow("empty table") << false << QVariant() << QVariant() << ""
                                 << "" << int(signin::Outcome::NoAdministrator);
}

void SignInTest::decide() {
    QFETCH(bool, hasRow);
    QFETCH(QVariant, storedUser);
    QFETCH(QVariant, storedPass);
    QFETCH(QString, user);
    QFETCH(QString, pass);
    QFETCH(int, outcome);
    // An empty optional stands for an Admin table with no rows. The stored pair is wrapped only
    // when the row exists.
    std::optional<signin::StoredPair> stored;
    if (hasRow)
        stored = signin::StoredPair{storedUser, storedPass};
    QCOMPARE(int(signin::decide(stored, user, pass)), outcome);
}

// Runs after init's ShowSignedOut. The length limits of 20 on both sign-in boxes match the
// varchar(20) columns of the Admin table.
void SignInTest::opensSignedOutWithItsControls() {
    QCOMPARE(w_->windowTitle(), QStringLiteral("Zaverud Virel"));
    QVERIFY(w_->isVisible());
    QVERIFY(w_->frmUser->isVisible());
    QVERIFY(!w_->frmControl->isVisible());
    QVERIFY(!w_->fraSocietate->isVisible());
    for (QPushButton* b : {w_->cmdAcceptaPass, w_->cmdAcSocNou, w_->cmdCancelPass,
                           w_->cmdCancelSocNou, w_->cmdUnload})
        QVERIFY2(!b->icon().isNull(), qPrintable(b->objectName()));
    QCOMPARE(w_->txtPASS->echoMode(), QLineEdit::Password);
    QCOMPARE(w_->txtUSER->maxLength(), 20);
    QCOMPARE(w_->txtPASS->maxLength(), 20);
    QCOMPARE(w_->txtExercitiu->maxLength(), 4);
    QVERIFY(w_->GridSocietati->editTriggers() == QAbstractItemView::NoEditTriggers);
    QCOMPARE(w_->lstUser->selectionBehavior(), QAbstractItemView::SelectRows);
    // The centres are allowed to differ by one pixel either way, since halving an odd width or
    // height rounds.
    const QPoint centre = w_->screen()->geometry().center();
    QVERIFY(qAbs(w_->geometry().center().x() - centre.x()) <= 1);
    QVERIFY(qAbs(w_->geometry().center().y() - centre.y()) <= 1);
}

void SignInTest::controls_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    // Each entry names a child widget, looked up by objectName, and the exact caption it must
    // show. The "&" that marks an access key is included.
    const QList<std::pair<const char*, const char*>> table{
        {"lblLabels_0", "Utilizator :"},
        {"lblLabels_1", "Parola :"},
        {"cmdAcceptaPass", "&Accepta"},
        {"cmdCancelPass", "&Renunta"},
        {"lblLabels_2", "Nume Societate:"},
        {"lblLabels_3", "Exercitiul:"},
        {"lblLabels_4", "Mod Calcul"},
        {"cmdAcSocNou", "&Accepta"},
        {"cmdCancelSocNou", "&Renunta"},
        {"lblTitlu_0", "&LISTA SOCIETATI"},
        {"lblSoc", "&LISTA SOCIETATI"},
        {"cmdNou", " Societate &Noua"},
        {"cmdSterge", " &Sterge Societate"},
        {"lblTitlu_1", "Mentenanta Societate"},
        {"cmdSalveaza", "Salveaza Societate"},
        {"cmdCancelSalvare", "Restaureaza Societate"},
        {"cmdR_0", "Reindexare Baza"},
        {"cmdR_1", "Actualizare Statistici"},
        {"cmdR_2", "Statistica Baza"},
        {"lblTitlu_3", "Utilizatori"},
        {"lblTitlu_4", "Nume Utilizator - Modul"},
        {"cmdAddUser", "Adauga User"},
        {"cmdModificaUser", "Modifica User"},
        {"cmdStergeUser", "Sterge User"},
        {"cmdDrept", "Drepturi Useri"},
        {"cmdAdmin", "Parola Administratror"},
        {"cmdConfigurari", "Configurari"},
        {"cmdUnload", "Iesire"},
        {"fraSocietate", "Societate Noua"},
    };
    for (const auto& [name, caption] : table)
        QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(caption);
}

void SignInTest::controls() {
    QFETCH(QString, name);
    QFETCH(QString, caption);
    // A name with no matching child fails at once on the QVERIFY, before any text is read.
    QWidget* control = w_->findChild<QWidget*>(name);
    QVERIFY(control);
    QString text;
    // The text comes from whichever of three widget kinds the control is. Any other kind leaves
    // text empty, so the comparison fails unless the caption is empty too.
    if (auto* b = qobject_cast<QPushButton*>(control))
        text = b->text();
    else if (auto* l = qobject_cast<QLabel*>(control)) {
        text = l->text();
        // Without a buddy a label would show the "&" of its access key as it is.
        if (text.contains(QLatin1Char('&')))
            QVERIFY(l->buddy());
    } else if (auto* g = qobject_cast<QGroupBox*>(control))
        text = g->title();
    QCOMPARE(text, caption);
}

void SignInTest::framesDoNotOverlapTheirControls() {
    for (const QWidget* frame :
         std::initializer_list<const QWidget*>{w_->frmUser, w_->fraSocietate, w_->frmControl})
        QVERIFY2(layoutcheck::overlaps(frame).isEmpty(),
                 qPrintable(layoutcheck::overlaps(frame).join(QStringLiteral(", "))));
    // The new-company frame lies over the working frame: whatever it covers, it covers whole.
    const QRect panel = w_->fraSocietate->geometry();
    for (const QWidget* control :
         w_->frmControl->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // Child geometry is relative to frmControl. Adding frmControl's position moves it into the
        // coordinates in which the panel's geometry is compared.
        const QRect where = control->geometry().translated(w_->frmControl->pos());
        // Hidden controls are ignored. A visible control only partly under the panel fails; for
        // example, one that sticks 5 px past the panel's edge intersects it but is not contained.
        if (!control->isHidden() && where.intersects(panel))
            QVERIFY2(panel.contains(where), qPrintable(control->objectName()));
    }
}

void SignInTest::signIn_data() {
    QTest::addColumn<Rows>("rows");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("pass");
    QTest::addColumn<QString>("message"); // empty: signed in

    // Each row lists the Admin rows to store as (User, Pass) pairs. A QVariant() is stored as NULL
    // through literal.
    const Rows demo{{QStringLiteral("a"), QStringLiteral("b")}};
    const QString wrong = signin::WrongText;
    QTest::newRow("match") << demo << "a"
                           << "b" << QString();
    QTest::newRow("other letter case") << demo << "A"
                                       << "b" << wrong;
    QTest::newRow("wrong password") << demo << "a"
                                    << "c" << wrong;
    // varchar keeps trailing blanks, so the stored "b  " rejects a typed "b" and accepts only "b
    // " typed in full.
    const Rows blanks{{QStringLiteral("a"), QStringLiteral("b  ")}};
    QTest::newRow("stored trailing blanks, typed none") << blanks << "a"
                                                        << "b" << wrong;
    QTest::newRow("stored trailing blanks, typed too") << blanks << "a"
                                                       << "b  " << QString();
    // An empty table brings admin::EmptyText instead of WrongText, still under the same title.
    QTest::newRow("empty Admin table") << Rows{} << "a"
                                       << "b" << admin::EmptyText;
    const Rows two{{QStringLiteral("a"), QStringLiteral("b")},
                   {QStringLiteral("c"), QStringLiteral("d")}};
    // The second stored pair does not sign in: "c"/"d" is refused even though it is in the table.
    QTest::newRow("second row grants nothing") << two << "c"
                                               << "d" << wrong;
    QTest::newRow("null password") << Rows{{QStringLiteral("a"), QVariant()}} << "a"
                                   << "" << wrong;
    // Quotes are doubled on the way into the statement and come back as typed.
    const Rows quoted{{QStringLiteral("O'Brien"), QStringLiteral("p'a;ss")}};
    QTest::newRow("apostrophes round-trip") << quoted << "O'Brien"
                                            << "p'a;ss" << QString();
}

void SignInTest::signIn() {
    QFETCH(Rows, rows);
    QFETCH(QString, user);
    QFETCH(QString, pass);
    QFETCH(QString, message);
    // The table is rebuilt through the window's own admin connection, so each row of data starts
    // from exactly the rows it lists.
    admin::execute(QStringLiteral("DELETE FROM Admin"));
    for (const QVariantList& row : rows)
        admin::execute(QStringLiteral("INSERT INTO Admin ([User], [Pass]) VALUES (") +
                       literal(row[0]) + QStringLiteral(", ") + literal(row[1]) +
                       QStringLiteral(")"));

    typeAndAccept(user, pass);

    if (message.isEmpty()) {
        QVERIFY(dialog_.shown().isEmpty());
        QVERIFY(w_->frmControl->isVisible());
        QVERIFY(!w_->frmUser->isVisible());
        return;
    }
    QCOMPARE(dialog_.shown().size(), 1);
    // A shown message is compared as text, icon 16, 0 and title. Both the wrong-credentials and
    // the empty-table cases use the title "Parola Gresita".
    QCOMPARE(dialog_.last(), (msg::Shown{message, 16, 0, QStringLiteral("Parola Gresita")}));
    QVERIFY(w_->frmUser->isVisible());
    QVERIFY(!w_->frmControl->isVisible());
    QCOMPARE(w_->txtPASS->text(), pass); // nothing is emptied
    // Focus on the user box is checked only for wrong credentials; the empty-table case does not
    // check focus.
    if (message == signin::WrongText)
        QCOMPARE(w_->focusWidget(), w_->txtUSER);
}

void SignInTest::enterInThePasswordBoxSignsIn() {
    admin::execute(QStringLiteral("DELETE FROM Admin"));
    admin::execute(QStringLiteral("INSERT INTO Admin ([User], [Pass]) VALUES ('a', 'b')"));
    QTest::keyClicks(w_->txtUSER, QStringLiteral("a"));
    QTest::keyClicks(w_->txtPASS, QStringLiteral("b"));
    // Return in the password box signs in just as the Accepta button does.
    QTest::keyClick(w_->txtPASS, Qt::Key_Return);
    QVERIFY(w_->frmControl->isVisible());
}

void SignInTest::focusAfterSignIn_data() {
    QTest::addColumn<bool>("companies");
    QTest::addColumn<QString>("focused");
    QTest::newRow("companies listed") << true << "GridSocietati";
    QTest::newRow("no company") << false << "cmdNou";
}

void SignInTest::focusAfterSignIn() {
    QFETCH(bool, companies);
    QFETCH(QString, focused);
    // Set before sign-in, so the populate step run during sign-in sees it. With the grid shown,
    // focus goes to GridSocietati; with it hidden, focus goes to cmdNou.
    companies_ = companies;
    admin::execute(QStringLiteral("DELETE FROM Admin"));
    admin::execute(QStringLiteral("INSERT INTO Admin ([User], [Pass]) VALUES ('a', 'b')"));
    typeAndAccept(QStringLiteral("a"), QStringLiteral("b"));
    QVERIFY(w_->focusWidget());
    QCOMPARE(w_->focusWidget()->objectName(), focused);
}

void SignInTest::returnToSignInAndBack() {
    admin::execute(QStringLiteral("DELETE FROM Admin"));
    admin::execute(QStringLiteral("INSERT INTO Admin ([User], [Pass]) VALUES ('a', 'b')"));
    typeAndAccept(QStringLiteral("a"), QStringLiteral("b"));

    // ReturnToSignIn empties both boxes, hides the whole window and switches it to the sign-in
    // frame. ShowSignedOut or ShowWorking then brings it back in either state.
    w_->ReturnToSignIn();
    QVERIFY(w_->txtUSER->text().isEmpty());
    QVERIFY(w_->txtPASS->text().isEmpty());
    QVERIFY(!w_->isVisible());
    QVERIFY(w_->frmControl->isHidden());
    QVERIFY(!w_->frmUser->isHidden());

    w_->ShowSignedOut(); // a window left by cancelling
    QVERIFY(w_->isVisible());
    QVERIFY(w_->frmUser->isVisible());
    QVERIFY(!w_->frmControl->isVisible());

    w_->ReturnToSignIn();
    w_->ShowWorking(); // a window left by accepting
    QVERIFY(w_->isVisible());
    QVERIFY(w_->frmControl->isVisible());
    QVERIFY(!w_->frmUser->isVisible());
}

void SignInTest::outlineOnActivation() {
    // The mask is cleared first, so a mask left from an earlier activation cannot pass the check.
    w_->clearMask();
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(w_.get(), &activate);
    // Activation sets a mask whose bounding box is the whole window while leaving out the pixel at
    // (0, 0).
    QCOMPARE(w_->mask().boundingRect(), QRect(QPoint(0, 0), w_->size()));
    QVERIFY(!w_->mask().contains(QPoint(0, 0)));
}

void SignInTest::secondCopyIsRefused() {
    frmServer second(ctx_);
    // w_ holds the lock at the shared path, so this copy's Form_Load fails, shows one message with
    // the program's title and stays hidden.
    QVERIFY(!second.Form_Load());
    QCOMPARE(dialog_.shown().size(), 1);
    QCOMPARE(dialog_.last(), (msg::Shown{QStringLiteral("Mai aveti o instanta lansata!"), 16, 0,
                                         QStringLiteral("Zaverud Virel")}));
    QVERIFY(!second.isVisible());
    // The running copy is untouched: still shown, still connected, still holding the lock.
    QVERIFY(w_->isVisible());
    // A valid scalar shows that the shared admin connection still works after the refusal.
    QVERIFY(admin::scalar(QStringLiteral("SELECT COUNT(*) FROM Admin")).isValid());
    // A third copy is refused too, so the failed second copy neither took nor released the lock.
    frmServer third(ctx_);
    QVERIFY(!third.Form_Load());
}

void SignInTest::sharedRecordsetDiscipline() {
    admin::execute(QStringLiteral("DELETE FROM Admin"));
    admin::execute(QStringLiteral("INSERT INTO Admin ([User], [Pass]) VALUES ('x', 'y')"));
    // OpenQuery and then openSharedRecordset make the query the shared recordset that QueryIsEmpty
    // and SharedRecordset read.
    admin::OpenQuery(QStringLiteral("SELECT * FROM Admin"));
    admin::openSharedRecordset();
    QVERIFY(!admin::QueryIsEmpty(dialog_));
    // Still open and still before its first row.
    QVERIFY(admin::SharedRecordset().next());
    QCOMPARE(admin::SharedRecordset().value(0).toString(), QStringLiteral("x"));
    // A new query replaces the held one without closing it first.
    admin::OpenQuery(QStringLiteral("SELECT * FROM Admin WHERE [User] = 'nobody'"));
    admin::openSharedRecordset();
    // On an empty result, QueryIsEmpty shows EmptyText through the dialog it is given and closes
    // the recordset itself.
    QVERIFY(admin::QueryIsEmpty(dialog_));
    QCOMPARE(dialog_.last().text, admin::EmptyText);
    // It closed the recordset itself: closing again is the caller's fault.
    QVERIFY_THROWS_EXCEPTION(srv::ServerError, admin::CloseQuery());
}

void SignInTest::failingQueryIsReportedAndConsoleStays() {
    // The table is dropped through instance_, not the admin connection, so the next sign-in query
    // fails on the server.
    instance_.exec(QStringLiteral("DROP TABLE Admin"), names::AdminDatabase);
    typeAndAccept(QStringLiteral("a"), QStringLiteral("b"));
    QCOMPARE(dialog_.shown().size(), 1);
    const msg::Shown shown = dialog_.last();
    // The message text starts with the server's error number followed by CRLF, under the title
    // "Eroare".
    QVERIFY2(shown.text.startsWith(QStringLiteral("208\r\n")), qPrintable(shown.text));
    QCOMPARE(shown.icon, 16);
    QCOMPARE(shown.title, QStringLiteral("Eroare"));
    QVERIFY(w_->isVisible());
    QVERIFY(w_->isEnabled());
    QVERIFY(w_->frmUser->isVisible());

    // Once the table is back the same window signs in.
    instance_.exec(QStringLiteral("CREATE TABLE [Admin] ([User] varchar(20), [Pass] varchar(20))"),
                   names::AdminDatabase);
    admin::execute(QStringLiteral("INSERT INTO Admin ([User], [Pass]) VALUES ('a', 'b')"));
    // The boxes are cleared because the failed attempt left "a" and "b" in them, and typeAndAccept
    // would add to that text.
    w_->txtUSER->clear();
    w_->txtPASS->clear();
    typeAndAccept(QStringLiteral("a"), QStringLiteral("b"));
    QVERIFY(w_->frmControl->isVisible());
}

QTEST_MAIN(SignInTest)
#include "tst_signin.moc"
