// The main window and the statistics window with the real message boxes and file dialog,
// answered as a person answers them: the windows stay and the console keeps running.
#include "console/companies/ui/companycommands.h"
#include "console/companies/ui/frmstat.h"
#include "tests/support/consolefixture.h"
#include "tests/support/realdialogs.h"
#include <QDir>
#include <QFile>

class TestCompanyRealDialogs : public QObject {
    Q_OBJECT

    std::unique_ptr<ConsoleFixture> fx;

private slots:
    void initTestCase() {
        fx = std::make_unique<ConsoleFixture>(ConsoleFixture::Dialogs::Real);
        QVERIFY(fx->started);
        fx->clearCompanies();
        fx->addCompany("Test", 2003);
        fx->addCompany("Ghost", 2003); // registered, without a database
    }
    void cleanupTestCase() { fx.reset(); }

    // A wrong password: the box belongs to the main window, which stays on its sign-in frame
    // with what was typed.
    void wrongPassword() {
        RealDialogs real;
        real.press("OK");
        RealDialogs::inEventLoop([&] {
            fx->main().ShowSignedOut();
            fx->main().txtUSER->setText("a");
            fx->main().txtPASS->setText("wrong");
            QTest::mouseClick(fx->main().cmdAcceptaPass, Qt::LeftButton);
            real.waitAnswered();
        });
        QVERIFY(real.allAnswered());
        QCOMPARE(real.seen().first().title, QStringLiteral("Parola Gresita"));
        QCOMPARE(real.seen().first().owner, QStringLiteral("frmServer"));
        QVERIFY(real.seen().first().modalToOwner);
        QCOMPARE(real.quitRequests(), 0);
        QVERIFY(fx->shownSignedOut());
        QCOMPARE(fx->main().txtPASS->text(), QStringLiteral("wrong"));
    }

    // A backup typed into the real save dialog over an existing file, confirmed, that fails
    // (the company has no database): the error is shown, the old file is untouched and the
    // main window still works.
    void failedBackupOverExistingFile() {
        fx->signIn();
        QVERIFY(fx->selectCompany("Ghost", "2003"));
        const QString old = QDir(fx->instance.folder("backups")).filePath("old.bak");
        {
            QFile f(old);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("an older backup");
        }
        RealDialogs real;
        real.typeFileName(old);
        real.press("Yes"); // the dialog's own question: replace the existing file
        real.press("OK");  // "Eroare"
        RealDialogs::inEventLoop([&] {
            QTest::mouseClick(fx->main().cmdSalveaza, Qt::LeftButton);
            real.waitAnswered();
        });
        QVERIFY(real.allAnswered());
        QCOMPARE(real.seen().size(), 3);
        QVERIFY(real.seen().at(0).fileDialog);
        QCOMPARE(real.seen().at(0).owner, QStringLiteral("frmServer"));
        QCOMPARE(real.seen().at(2).title, QStringLiteral("Eroare"));
        QCOMPARE(real.quitRequests(), 0);
        QVERIFY(fx->shownWorking());
        QFile f(old);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("an older backup"));
        QCOMPARE(QDir(QFileInfo(old).absolutePath()).entryList(QDir::Files),
                 QStringList{"old.bak"});
    }

    // "Statistica Baza": the statistics window opens, the closing message is answered, and
    // both windows stay.
    void statisticsWindowStays() {
        fx->signIn();
        QVERIFY(fx->selectCompany("Test", "2003"));
        RealDialogs real;
        real.press("OK");
        RealDialogs::inEventLoop([&] {
            QTest::mouseClick(fx->main().cmdR[2], Qt::LeftButton);
            real.waitAnswered();
        });
        QVERIFY(real.allAnswered());
        QCOMPARE(real.quitRequests(), 0);
        frmStat* stat = CompanyCommands::of(fx->main())->statWindow();
        QVERIFY(stat && stat->isVisible());
        QVERIFY(fx->shownWorking());
        stat->close();
        QVERIFY(fx->shownWorking());
    }

    // Where the console does end: " Iesire", and closing the main window otherwise (the
    // window manager's close); each asks the program to end once.
    void exitEndsTheConsole_data() {
        QTest::addColumn<bool>("byButton");
        QTest::newRow("Iesire") << true;
        QTest::newRow("window closed") << false;
    }
    void exitEndsTheConsole() {
        QFETCH(bool, byButton);
        fx->signIn();
        RealDialogs real;
        RealDialogs::inEventLoop([&] {
            if (byButton)
                QTest::mouseClick(fx->main().cmdUnload, Qt::LeftButton);
            else
                fx->main().close();
        });
        QCOMPARE(real.quitRequests(), 1);
    }
};

QTEST_MAIN(TestCompanyRealDialogs)
#include "tst_realdialogs.moc"
