/*
 * Catches exceptions thrown from event handlers in QApplication::notify and reports them through
 * the given dialog. A std::exception that is not a ServerError is wrapped with number 0. The event
 * then counts as not handled.
 */
#include "console/app/consoleapplication.h"
#include "common/messagedialog.h"
#include "common/servermanager.h"
#include "console/shell/adminconnection.h"

ConsoleApplication::ConsoleApplication(int& argc, char** argv, msg::MessageDialog* dialog)
    : QApplication(argc, argv), dialog_(dialog) {}

bool ConsoleApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const srv::ServerError& e) {
        if (dialog_)
            admin::reportFailure(*dialog_, e);
    } catch (const std::exception& e) {
        if (dialog_)
            admin::reportFailure(*dialog_, srv::ServerError(0, QString::fromLocal8Bit(e.what())));
    }
    // Exceptions of types not derived from std::exception are not caught here and leave notify.
    return false;
}
