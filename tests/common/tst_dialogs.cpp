// The real message box and file chooser, answered through their hooks, and the scripted
// message dialog's default answers.
#include "common/fatalerror.h"
#include "common/ui/qtfilechooser.h"
#include "common/ui/qtmessagedialog.h"
#include <QAbstractButton>
#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// Each slot drives a real Qt dialog through its aboutToShow hook. The hook inspects the dialog and
// then queues a zero-delay timer on it, so the answer is given from inside the dialog's own event
// loop and show() or choose() can return.
class TstDialogs : public QObject {
    Q_OBJECT
private slots:
    void messageBoxAnswers_data();
    void messageBoxAnswers();
    void messageBoxShowsTextExactly();
    void scriptedDialogDefaults();
    void fatalReport();
    void fileChooser();
};

namespace {

// Compares captions exactly, '&' mnemonic markers included, and returns nullptr when none matches.
// The caller then falls back to the first button.
QAbstractButton* buttonWithText(QMessageBox& box, const QString& text) {
    for (QAbstractButton* button : box.buttons())
        if (button->text() == text)
            return button;
    return nullptr;
}

} // namespace

// Each row gives a button set, a user action and the answer show() must return. Closing a Yes/No
// question or pressing Escape on it must count as No, and closing a plain message counts as OK.
void TstDialogs::messageBoxAnswers_data() {
    QTest::addColumn<int>("buttons");
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("result");
    QTest::newRow("Da") << int(msg::YesNo) << "Da" << msg::Yes;
    QTest::newRow("Nu") << int(msg::YesNo) << "Nu" << msg::No;
    QTest::newRow("closed question") << int(msg::YesNo) << "close" << msg::No;
    QTest::newRow("Escape on a question") << int(msg::YesNo) << "escape" << msg::No;
    QTest::newRow("OK") << int(msg::Ok) << "OK" << msg::OkPressed;
    QTest::newRow("closed message") << int(msg::Ok) << "close" << msg::OkPressed;
}

void TstDialogs::messageBoxAnswers() {
    QFETCH(int, buttons);
    QFETCH(QString, action);
    QFETCH(int, result);
    msg::QtMessageDialog dialog;
    QStringList captions;
    // Captions are stored with '&' removed, so mnemonic markers that the style may add do not
    // affect the comparison.
    dialog.setAboutToShow([&](QMessageBox& box) {
        for (QAbstractButton* button : box.buttons())
            captions << button->text().remove('&');
        // The lambda runs after the hook has returned, so it captures action by value. Because the
        // timer is tied to the box, it is dropped if the box goes away first.
        QTimer::singleShot(0, &box, [&box, action] {
            // "close" and "escape" answer through the window itself rather than a button. Any
            // other action names a caption, and an unknown caption clicks the first button.
            if (action == "close")
                box.close();
            else if (action == "escape")
                QTest::keyClick(&box, Qt::Key_Escape);
            else if (QAbstractButton* button = buttonWithText(box, action))
                button->click();
            else
                box.buttons().first()->click();
        });
    });
    // show() blocks until the queued action answers the box, so captions is complete by the time
    // the comparison runs.
    QCOMPARE(dialog.show("Intrebare?", msg::Question, buttons, "Titlu", 0, 0), result);
    if (buttons == msg::YesNo) {
        // Sorting makes the check independent of the order in which the buttons are laid out.
        captions.sort();
        QCOMPARE(captions, (QStringList{"Da", "Nu"}));
    } else {
        QCOMPARE(captions.size(), 1);
    }
}

void TstDialogs::messageBoxShowsTextExactly() {
    // The doubled exclamation mark, the trailing blank and the CRLF are kept on purpose, so the
    // comparison proves the text reaches the box unchanged.
    const QString text = "Aceasta societate deja exista!! \r\nRedenumiti societatea ";
    // Maps each msg icon code to the QMessageBox icon it must produce. For example, Error must
    // become Critical.
    struct Case {
        int icon;
        QMessageBox::Icon shown;
    };
    for (const Case c :
         {Case{msg::Error, QMessageBox::Critical}, Case{msg::Question, QMessageBox::Question},
          Case{msg::Warning, QMessageBox::Warning},
          Case{msg::Information, QMessageBox::Information},
          Case{msg::NoIcon, QMessageBox::NoIcon}}) {
        msg::QtMessageDialog dialog;
        QString seenText, seenTitle;
        // seenIcon starts as the zero enumerator and modal as false. If the hook never ran,
        // QVERIFY(modal) would still fail, even in the NoIcon case where the icon comparison alone
        // would pass.
        QMessageBox::Icon seenIcon{};
        bool modal = false;
        dialog.setAboutToShow([&](QMessageBox& box) {
            seenText = box.text();
            seenTitle = box.windowTitle();
            seenIcon = box.icon();
            // The box must be application-modal and have no parent widget.
            modal = box.windowModality() == Qt::ApplicationModal && box.parentWidget() == nullptr;
            QTimer::singleShot(0, &box, [&box] { box.buttons().first()->click(); });
        });
        dialog.show(text, c.icon, msg::Ok, "Baza Existenta");
        QCOMPARE(seenText, text);
        QCOMPARE(seenTitle, QStringLiteral("Baza Existenta"));
        QCOMPARE(seenIcon, c.shown);
        QVERIFY(modal);
    }
}

// With no scripted answer, a message returns OK and a question returns No. After answer(msg::Yes)
// the next question returns Yes, and every call is recorded, with last() holding text, icon,
// buttons and title.
void TstDialogs::scriptedDialogDefaults() {
    msg::ScriptedMessageDialog dialog;
    QCOMPARE(dialog.show("m", msg::Information, msg::Ok, "t"), msg::OkPressed);
    QCOMPARE(dialog.show("q", msg::Question, msg::YesNo, "t"), msg::No);
    dialog.answer(msg::Yes);
    QCOMPARE(dialog.show("q2", msg::Warning, msg::YesNo, "t2"), msg::Yes);
    // All three calls are recorded, including the two answered by default.
    QCOMPARE(dialog.shown().size(), 3);
    QCOMPARE(dialog.last(), (msg::Shown{"q2", msg::Warning, msg::YesNo, "t2"}));
}

void TstDialogs::fatalReport() {
    msg::ScriptedMessageDialog box;
    // The report's title is taken from the application name, so the name is set before the call.
    QCoreApplication::setApplicationName("Zaverud");
    QCOMPARE(fatal::report(box, 17, "Server does not exist or access denied."), fatal::ExitCode);
    QVERIFY(fatal::ExitCode != 0);
    // Number and text are joined by CRLF into one Error message with a single OK button.
    QCOMPARE(box.last(), (msg::Shown{"17\r\nServer does not exist or access denied.", msg::Error,
                                     msg::Ok, "Zaverud"}));
}

void TstDialogs::fileChooser() {
    QTemporaryDir dir;
    // A save request for *.bak files in a fresh temporary folder. The hook checks that title,
    // mode, suffix, filter and folder reach the QFileDialog, and that overwrite confirmation stays
    // on.
    const files::FileRequest save{true, "Salvare", "*.bak", "bak", dir.path(), true, {}};
    files::QtFileChooser chooser;
    chooser.setAboutToShow([&](QFileDialog& dialog) {
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Salvare"));
        QCOMPARE(dialog.acceptMode(), QFileDialog::AcceptSave);
        QCOMPARE(dialog.defaultSuffix(), QStringLiteral("bak"));
        QCOMPARE(dialog.nameFilters(), QStringList{"*.bak"});
        QCOMPARE(dialog.directory().absolutePath(), QDir(dir.path()).absolutePath());
        QVERIFY(!dialog.testOption(QFileDialog::DontConfirmOverwrite));
        QTimer::singleShot(0, &dialog, [&dialog] {
            // The name is selected without an extension, so the returned path proves the default
            // suffix is appended: "ALFA_2004" becomes "<dir>/ALFA_2004.bak".
            dialog.selectFile("ALFA_2004");
            static_cast<QDialog&>(dialog).accept();
        });
    });
    const auto chosen = chooser.choose(save);
    QVERIFY(chosen.has_value());
    QCOMPARE(*chosen, QDir(dir.path()).absoluteFilePath("ALFA_2004.bak"));

    // The open request copies the save request and changes only the mode and the prompt, so the
    // dialog must ask for an existing file.
    files::FileRequest open = save;
    open.save = false;
    open.overwritePrompt = false;
    chooser.setAboutToShow([&](QFileDialog& dialog) {
        QCOMPARE(dialog.acceptMode(), QFileDialog::AcceptOpen);
        QCOMPARE(dialog.fileMode(), QFileDialog::ExistingFile);
        QTimer::singleShot(0, &dialog, [&dialog] { dialog.reject(); });
    });
    // Rejecting the dialog yields an empty optional, not an empty path.
    QVERIFY(!chooser.choose(open).has_value());
}

QTEST_MAIN(TstDialogs)
#include "tst_dialogs.moc"
