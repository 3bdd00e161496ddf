// The paths window with the real message box: refusing a root folder leaves the window open
// with the administrator's choices, and the console running.
#include "console/config/ui/frmconf.h"
#include "tests/support/consolefixture.h"
#include "tests/support/realdialogs.h"
#include <QLabel>

class TestConfRealDialogs : public QObject {
    Q_OBJECT

    std::unique_ptr<ConsoleFixture> fx;

private slots:
    void initTestCase() {
        // Real message boxes are used here instead of the scripted dialog, so each box must be
        // answered through `RealDialogs`.
        fx = std::make_unique<ConsoleFixture>(ConsoleFixture::Dialogs::Real);
        QVERIFY(fx->started);
        fx->clearCompanies();
        fx->addCompany("Test", 2003);
        fx->signIn();
    }
    void cleanupTestCase() { fx.reset(); }

    void rootRefusedWindowStays() {
        // With both folders at the root, "Accepta" is refused on the data folder, which is the
        // first rule checked.
        fx->setFolders("/", "/");
        RealDialogs real;
        // The one queued "OK" answers the single box expected; `allAnswered` then shows that no
        // queued answer was left over.
        real.press("OK");
        // The clicks and the wait for the answer run inside the lambda handed to `inEventLoop`.
        RealDialogs::inEventLoop([&] {
            QTest::mouseClick(fx->main().cmdConfigurari, Qt::LeftButton);
            frmConf* conf = frmConf::loaded();
            QVERIFY(conf && conf->isVisible());
            QTest::mouseClick(conf->cmdAccepta, Qt::LeftButton);
            real.waitAnswered();
        });
        QVERIFY(real.allAnswered());
        QCOMPARE(real.seen().size(), 1);
        QCOMPARE(
            real.seen().first().text,
            QStringLiteral("Directorul radacina nu este o setare corecta pentru baza de date!"));
        // The box belongs to the paths window and is modal to it, not to the hidden main window.
        QCOMPARE(real.seen().first().owner, QStringLiteral("frmConf"));
        QVERIFY(real.seen().first().modalToOwner);
        QCOMPARE(real.quitRequests(), 0);
        frmConf* conf = frmConf::loaded();
        QVERIFY(conf && conf->isVisible());
        QCOMPARE(conf->lblCale[0]->text(), QStringLiteral("/"));
        // While the paths window is open, the main window stays signed out and hidden.
        QVERIFY(fx->signedOutAndHidden());
        // This closes the window directly so the next sign-in frame is shown and nothing stays
        // open after the test.
        conf->cmdRenunta_Click();
        QVERIFY(fx->shownSignedOut());
    }
};

QTEST_MAIN(TestConfRealDialogs)
#include "tst_realdialogs.moc"
