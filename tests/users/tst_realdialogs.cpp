// The user editor and the rights window with the real message boxes, answered as a person
// answers them: each box belongs to the window that showed it, and closing it leaves that
// window open and the console running.
#include "console/users/ui/frmdrept.h"
#include "console/users/ui/frmuser1.h"
#include "tests/support/consolefixture.h"
#include "tests/support/realdialogs.h"
#include <QComboBox>

class TestUserRealDialogs : public QObject {
    Q_OBJECT

    std::unique_ptr<ConsoleFixture> fx;

    frmUser1& editor() { return frmUser1::instance(fx->main()); }
    FrmDrept& rights() { return FrmDrept::instance(fx->main()); }

    static void check(const RealDialogs& real, const QString& title, const QString& owner) {
        QVERIFY(real.allAnswered());
        QVERIFY(!real.seen().isEmpty());
        QCOMPARE(real.seen().first().title, title);
        QCOMPARE(real.seen().first().owner, owner);
        QVERIFY(real.seen().first().modalToOwner);
        QCOMPARE(real.quitRequests(), 0);
    }

private slots:
    void initTestCase() {
        fx = std::make_unique<ConsoleFixture>(ConsoleFixture::Dialogs::Real);
        QVERIFY(fx->started);
        fx->clearCompanies();
        fx->addCompany("Test", 2003);
    }
    void cleanupTestCase() { fx.reset(); }
    void init() { fx->signIn(); }

    // Passwords that differ, and a save answered "Nu": the editor stays with what was typed.
    void editorStaysOpen_data() {
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<QString>("title");
        QTest::newRow("passwords differ") << "abc" << QStringList{"OK"} << "Parola Gresita";
        QTest::newRow("save declined") << "Abc" << QStringList{"Nu"} << "Modificari Utilizatori";
    }
    void editorStaysOpen() {
        QFETCH(QString, confirmation);
        QFETCH(QStringList, buttons);
        QFETCH(QString, title);
        RealDialogs real;
        for (const QString& b : buttons)
            real.press(b);
        RealDialogs::inEventLoop([&] {
            QTest::mouseClick(fx->main().cmdAddUser, Qt::LeftButton);
            editor().txtUSER->setText("ion");
            editor().txtPASS[0]->setText("Abc");
            editor().txtPASS[1]->setText(confirmation);
            QTest::mouseClick(editor().cmdAcceptaPass, Qt::LeftButton);
            real.waitAnswered();
        });
        check(real, title, "frmUser1");
        QVERIFY(editor().isVisible());
        QCOMPARE(editor().txtUSER->text(), QStringLiteral("ion"));
        QCOMPARE(editor().txtPASS[1]->text(), confirmation);
        QVERIFY(fx->signedOutAndHidden());
        editor().cmdCancelPass_Click();
        QVERIFY(fx->shownSignedOut());
    }

    // Refusing to delete "Administrator", a delete answered "Nu" and a delete done: the rights
    // window stays, on the first group after the delete.
    void rightsStaysOpen() {
        fx->sql("DELETE FROM GrupeUseri WHERE Grupa = 'Casier'");
        fx->sql("INSERT INTO GrupeUseri (Grupa) VALUES ('Casier')");
        RealDialogs real;
        real.press("OK"); // "Acesta grupa nu se poate sterge!"
        real.press("Nu");
        real.press("Da");
        RealDialogs::inEventLoop([&] {
            QTest::mouseClick(fx->main().cmdDrept, Qt::LeftButton);
            FrmDrept& w = rights();
            w.cmb->setCurrentIndex(w.cmb->findText("Administrator"));
            QTest::mouseClick(w.cmd[1], Qt::LeftButton);
            QVERIFY(w.isVisible());
            w.cmb->setCurrentIndex(w.cmb->findText("Casier"));
            QTest::mouseClick(w.cmd[1], Qt::LeftButton);
            QVERIFY(w.isVisible());
            QCOMPARE(w.cmb->currentText(), QStringLiteral("Casier"));
            QTest::mouseClick(w.cmd[1], Qt::LeftButton);
            real.waitAnswered();
        });
        check(real, "Stergere Grupe", "FrmDrept");
        QCOMPARE(real.seen().size(), 3);
        QVERIFY(rights().isVisible());
        QCOMPARE(rights().cmb->findText("Casier"), -1);
        QCOMPARE(rights().cmb->currentIndex(), 0);
        QCOMPARE(fx->value("SELECT count(*) FROM GrupeUseri WHERE Grupa = 'Casier'").toInt(), 0);
        rights().cmdJos_Click();
        QVERIFY(fx->shownWorking());
    }
};

QTEST_MAIN(TestUserRealDialogs)
#include "tst_realdialogs.moc"
