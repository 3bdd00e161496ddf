#pragma once
// Answers the real message boxes and file dialogs a window opens, the way a person does: it
// waits for the modal window in front, presses one of its buttons or types a file name into
// it and presses Enter. Steps are taken in the order they were queued, one per box:
//
//     RealDialogs real;
//     real.press(QStringLiteral("OK"));                    // the next box: its "OK" button
//     real.typeFileName(dir.filePath("old.bak"));           // the next file dialog
//     QTest::mouseClick(window.cmdAccepta, Qt::LeftButton); // opens them
//     QCOMPARE(real.seen().first().text, ...);
//
// It also counts the requests to end the program (QEvent::Quit reaching the application) and
// swallows them, so that a test can tell a program that would have ended from one that runs.
#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <functional>

class RealDialogs : public QObject {
public:
    struct Seen {
        QString title;
        QString text;              // a box's text; a file dialog's chosen name
        QString owner;             // object name of the window the box or dialog belongs to
        bool modalToOwner = false; // blocks its owner window
        bool fileDialog = false;
    };

    RealDialogs() {
        // File dialogs drawn by Qt itself, whatever the platform offers.
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
        qApp->installEventFilter(this);
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
        timer_.start();
    }
    ~RealDialogs() override { qApp->removeEventFilter(this); }

    // The next box: press the button whose text, without its access-key "&", is `button`
    // ("OK", "Da", "Nu").
    void press(const QString& button) { steps_.append({false, button}); }
    // The next file dialog: type `path` into its file-name box and press Enter.
    void typeFileName(const QString& path) { steps_.append({true, path}); }

    const QList<Seen>& seen() const { return seen_; }
    bool allAnswered() const { return steps_.isEmpty(); }
    int quitRequests() const { return quits_; }

    // Runs `body` inside the application's event loop, as the running program does (only
    // there does closing the last window end the program), then delivers what it left posted.
    static void inEventLoop(const std::function<void()>& body) {
        QTimer::singleShot(0, qApp, [&body] {
            struct Leave {
                ~Leave() { QCoreApplication::exit(0); }
            } leave;
            body();
            QTest::qWait(50);
        });
        QCoreApplication::exec();
        QCoreApplication::processEvents();
    }

    // Processes events until every queued step was taken (or a few seconds passed).
    bool waitAnswered(int ms = 5000) {
        QElapsedTimer t;
        t.start();
        while (!steps_.isEmpty() && t.elapsed() < ms)
            QTest::qWait(20);
        return steps_.isEmpty();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == qApp && event->type() == QEvent::Quit) {
            ++quits_;
            return true;
        }
        return false;
    }

private:
    struct Step {
        bool file = false;
        QString value;
    };

    static QString plain(QString text) { return text.remove(QLatin1Char('&')); }

    // Presses or types on a queued call: what that opens (another box, the dialog's own
    // question) runs its own event loop, in which the next poll must be free to answer it.
    void poll() {
        if (steps_.isEmpty())
            return;
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == last_ || !modal->isVisible())
            return;
        const Step step = steps_.first();
        if (auto* box = qobject_cast<QMessageBox*>(modal); box && !step.file) {
            QAbstractButton* target = nullptr;
            for (QAbstractButton* b : box->buttons())
                if (plain(b->text()) == step.value)
                    target = b;
            if (!target)
                return;
            record(box, box->text(), false);
            steps_.removeFirst();
            last_ = box;
            QMetaObject::invokeMethod(target, &QAbstractButton::click, Qt::QueuedConnection);
        } else if (auto* dialog = qobject_cast<QFileDialog*>(modal); dialog && step.file) {
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (!name)
                return;
            record(dialog, step.value, true);
            steps_.removeFirst();
            last_ = dialog;
            name->setText(step.value);
            QTimer::singleShot(0, name, [name] { QTest::keyClick(name, Qt::Key_Return); });
        }
    }

    void record(QWidget* modal, const QString& text, bool file) {
        Seen s;
        s.title = modal->windowTitle();
        s.text = text;
        s.fileDialog = file;
        if (QWidget* owner = modal->parentWidget()) {
            s.owner = owner->window()->objectName();
            s.modalToOwner = modal->windowModality() != Qt::NonModal;
        }
        seen_.append(s);
    }

    QTimer timer_;
    QList<Step> steps_;
    QList<Seen> seen_;
    QPointer<QWidget> last_;
    int quits_ = 0;
};
