// A failure that escapes an event handler of the running console is reported through the
// message dialog with its number and description; the console goes on.
#include "common/messagedialog.h"
#include "common/servermanager.h"
#include "console/app/consoleapplication.h"
#include <QTest>
#include <stdexcept>

namespace {

// One scripted dialog is shared by the application object built in main and by every test row, so
// each row clears it before sending its event.
msg::ScriptedMessageDialog dialog;

class Failing : public QObject {
public:
    // Both custom types lie past QEvent::User, so an event of type QEvent::User itself reaches
    // QObject::event and throws nothing.
    enum Kind { Server = QEvent::User + 1, Other };
    bool event(QEvent* e) override {
        if (e->type() == QEvent::Type(Server))
            throw srv::ServerError(208, QStringLiteral("Invalid object name 'Admin'."));
        if (e->type() == QEvent::Type(Other))
            throw std::runtime_error("disk full");
        return QObject::event(e);
    }
};

} // namespace

class FailureGuardTest : public QObject {
    Q_OBJECT
private slots:
    void reportedAndGoesOn_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("server error")
            << int(Failing::Server) << QStringLiteral("208\r\nInvalid object name 'Admin'.");
        // A failure that is not a server error is expected with the number 0, then CRLF, then its
        // description.
        QTest::newRow("other failure") << int(Failing::Other) << QStringLiteral("0\r\ndisk full");
    }
    void reportedAndGoesOn() {
        QFETCH(int, kind);
        QFETCH(QString, text);
        dialog.clear();
        Failing target;
        QEvent event{QEvent::Type(kind)};
        QCoreApplication::sendEvent(&target, &event);
        // The list must hold exactly one entry: the text, icon 16, buttons 0 and the title.
        QCOMPARE(dialog.shown(), (QList<msg::Shown>{{text, 16, 0, QStringLiteral("Eroare")}}));
        // Events keep flowing afterwards.
        QEvent harmless(QEvent::User);
        QCoreApplication::sendEvent(&target, &harmless);
        // Still one entry: the harmless event was delivered after the earlier failure and reported
        // nothing.
        QCOMPARE(dialog.shown().size(), 1);
    }
};

int main(int argc, char** argv) {
    // The console application receives the shared dialog so that failures caught during event
    // delivery show there; it must exist before qExec sends any event.
    ConsoleApplication app(argc, argv, &dialog);
    FailureGuardTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_failureguard.moc"
