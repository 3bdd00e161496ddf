#pragma once
// The real message dialog: a modal QMessageBox. It serves both the console's message dialog and
// the platform's standard message box. Icons 16/32/48/64 (0 none), buttons 0 = OK and
// 4 = "Da"/"Nu"; "Da" returns 6, "Nu" or closing the window 7, OK 1.
// The box belongs to the window that shows it (see ownerWindow): it is modal to that window,
// stands over it, and closing it never counts as closing the program's last window.
#include "common/messagedialog.h"
#include <QMessageBox>
#include <functional>

class QWidget;

namespace msg {

class QtMessageDialog : public MessageDialog {
public:
    explicit QtMessageDialog(QWidget* parent = nullptr) : parent_(parent) {}
    int show(const QString& text, int icon, int buttons, const QString& title, int a = 0,
             int b = 0) override;

    // Called with the box just before it runs, e.g. for a test to answer it.
    void setAboutToShow(std::function<void(QMessageBox&)> hook) { aboutToShow_ = std::move(hook); }

    static QMessageBox::Icon iconOf(int icon);

private:
    QWidget* parent_;
    std::function<void(QMessageBox&)> aboutToShow_;
};

// The window a box or file dialog opened now belongs to: the given parent when there is one;
// otherwise the modal dialog in front, the active window, the window holding the focus, or
// the last visible top-level window, in this order. Nothing when no window is visible (the
// previous-instance message comes before any window).
QWidget* ownerWindow(QWidget* parent = nullptr);

} // namespace msg
