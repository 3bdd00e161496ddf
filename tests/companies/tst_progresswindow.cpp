// The progress window of a company creation: shown, advancing and gone before the success
// message when the restore lasts longer than the threshold; never shown when it is quicker.
#include "common/ui/progresswindow.h"
#include "console/companies/companycreation.h"
#include "console/companies/companyentry.h"
#include "tst_companylist_fixture.h"
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>

using namespace companies;

namespace {

// The real window, watched: what it showed at each step and how many messages had been shown
// when it went away.
class Watched : public progress::Display {
public:
    // Keeps a reference to the scripted dialog, so that dialog must outlive this object; the tests
    // pass the fixture's own dialog, which does.
    Watched(int thresholdMs, const msg::ScriptedMessageDialog& dialog)
        : window_(nullptr, thresholdMs), dialog_(dialog) {}
    // Each step name is recorded before it is forwarded, so `steps` lists every step begun, in
    // order, even when the window never appears.
    void begin(const QString& step) override {
        steps << step;
        window_.begin(step);
    }
    void advance(int percent) override {
        window_.advance(percent);
        // After each advance, every top-level widget is scanned for a visible window named
        // "frmProgres". Values are taken only while it is visible, so a window held back by the
        // threshold adds nothing.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == u"frmProgres" && w->isVisible()) {
                shownValues << w->findChild<QProgressBar*>(QStringLiteral("pbProgres"))->value();
                shownLabel = w->findChild<QLabel*>(QStringLiteral("lblPas"))->text();
                // The label and the modality keep only the last visible reading, while the bar
                // keeps every value.
                modality = w->windowModality();
            }
    }
    void end() override {
        window_.end();
        // This is the number of messages shown at the moment the window closes. The test expects
        // the total minus one, which means the success message came after it.
        messagesAtEnd = dialog_.shown().size();
        windowLeft = false;
        for (QWidget* w : QApplication::topLevelWidgets())
            windowLeft = windowLeft || (w->objectName() == u"frmProgres" && w->isVisible());
    }
    QStringList steps;
    QList<int> shownValues;
    QString shownLabel;
    Qt::WindowModality modality = Qt::NonModal;
    // -1 means `end()` was never called.
    qsizetype messagesAtEnd = -1;
    // It starts true so that a run that never calls `end()` fails the "gone" check.
    bool windowLeft = true;

private:
    progress::ProgressWindow window_;
    const msg::ScriptedMessageDialog& dialog_;
};

} // namespace

class TestProgressWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<ConsoleFixture> fx;

    frmServer& main() { return fx->main(); }
    // Looks a control up by object name among the main window's children; `qFatal` stops the whole
    // run rather than letting a test use a null pointer.
    template <class T> T* control(const char* name) {
        T* found = main().findChild<T*>(QLatin1String(name));
        if (!found)
            qFatal("no control %s", name);
        return found;
    }
    void click(const char* name) { QTest::mouseClick(control<QPushButton>(name), Qt::LeftButton); }
    // The scripted answers are queued before the clicks that ask for them: No for the question
    // raised by "cmdNou", Yes for the confirmation raised by "cmdAcSocNou".
    void create(const QString& name) {
        fx->dialog.answer(msg::No); // not a re-opening
        click("cmdNou");
        control<QLineEdit>("txtNumeSocietate")->setText(name);
        control<QLineEdit>("txtExercitiu")->setText("2004");
        control<QComboBox>("cmbModCalcul")->setCurrentText("FIFO");
        fx->dialog.answer(msg::Yes);
        click("cmdAcSocNou");
    }

private slots:
    void initTestCase() {
        fx = std::make_unique<ConsoleFixture>();
        QVERIFY(fx->started);
        fx->signIn();
        fx->setFolders(fx->instance.folder("date"), fx->instance.folder("jurnal"));
    }
    void cleanupTestCase() { fx.reset(); }
    void init() { fx->dialog.clear(); }

    void longCreationShowsProgress() {
        Watched watched(0, fx->dialog); // any restore lasts longer than this threshold
        // The display is removed afterwards because `watched` is a local that is destroyed when
        // the test returns, and `ctx` would keep pointing at it.
        fx->ctx.progress = &watched;
        create("LUNG");
        fx->ctx.progress = nullptr;
        QCOMPARE(watched.steps, QStringList{CreationStep});
        QVERIFY(!watched.shownValues.isEmpty());
        // The shown values may repeat but never go down.
        QVERIFY(std::is_sorted(watched.shownValues.begin(), watched.shownValues.end()));
        QCOMPARE(watched.shownValues.last(), 100);
        QCOMPARE(watched.shownLabel, CreationStep);
        QCOMPARE(watched.modality, Qt::WindowModal);
        // Gone before the success message, which is the only message and comes as before.
        QVERIFY(!watched.windowLeft);
        QCOMPARE(watched.messagesAtEnd, fx->dialog.shown().size() - 1);
        QCOMPARE(fx->dialog.last(),
                 (msg::Shown{SuccessText, msg::Information, msg::Ok, "Creere Societate"}));
    }

    void quickCreationShowsNone() {
        // A one-minute threshold: the creation ends before it, so `begin` is still recorded but no
        // bar value is ever seen.
        Watched watched(60000, fx->dialog);
        fx->ctx.progress = &watched;
        create("SCURT");
        fx->ctx.progress = nullptr;
        QCOMPARE(watched.steps, QStringList{CreationStep});
        QVERIFY(watched.shownValues.isEmpty());
        QCOMPARE(fx->dialog.last(),
                 (msg::Shown{SuccessText, msg::Information, msg::Ok, "Creere Societate"}));
    }
};

// `QTEST_MAIN` creates the `QApplication` that the widgets and `topLevelWidgets()` need.
QTEST_MAIN(TestProgressWindow)
#include "tst_progresswindow.moc"
