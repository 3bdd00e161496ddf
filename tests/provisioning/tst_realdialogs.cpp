// The server logon form with the real message box: a failed provisioning leaves the form
// waiting for "Continua" with the console running; closing the waiting form ends the console.
#include "common/ui/qtfilechooser.h"
#include "common/ui/qtmessagedialog.h"
#include "console/app/console.h"
#include "console/provisioning/ui/frmsqlserverslogin.h"
#include "tests/support/realdialogs.h"
#include "tests/support/tempinstance.h"

class TestLogonRealDialogs : public QObject {
    Q_OBJECT

private slots:
    void failedProvisioningWaits() {
        TempInstance instance;
        msg::QtMessageDialog dialog;
        msg::QtMessageDialog box;
        files::QtFileChooser chooser;
        AppContext ctx{dialog, box, chooser};
        ctx.instanceLockPath = instance.folder("run") + "/lock";
        ctx.programFolder = instance.folder("empty"); // no shipped backups: the restore fails
        Console console(ctx);

        RealDialogs real;
        real.press("OK");
        std::optional<int> started;
        bool visibleAfterBox = false;
        RealDialogs::inEventLoop([&] {
            started = console.start();
            real.waitAnswered();
            visibleAfterBox = console.loginForm()->isVisible();
            console.loginForm()->close();
        });
        QVERIFY(real.allAnswered());
        QCOMPARE(real.seen().first().title, QStringLiteral("Login Error"));
        QCOMPARE(real.seen().first().owner, QStringLiteral("frmSQLServersLogin"));
        QVERIFY(!started.has_value());
        QVERIFY(visibleAfterBox);
        QCOMPARE(real.quitRequests(), 0);
        QCOMPARE(console.exitCode(), std::optional<int>(0));
    }
};

QTEST_MAIN(TestLogonRealDialogs)
#include "tst_realdialogs.moc"
