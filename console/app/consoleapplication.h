#pragma once
// The console's application object. A failure that escapes an event handler once the main
// window is open is reported through the message dialog (its number and description) instead
// of ending the console.
#include <QApplication>

namespace msg {
class MessageDialog;
}

class ConsoleApplication : public QApplication {
public:
    ConsoleApplication(int& argc, char** argv, msg::MessageDialog* dialog = nullptr);
    void setDialog(msg::MessageDialog* dialog) { dialog_ = dialog; }
    bool notify(QObject* receiver, QEvent* event) override;

private:
    msg::MessageDialog* dialog_;
};
