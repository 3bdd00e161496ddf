/*
 * Picks the window that a new dialog belongs to, and shows a QMessageBox for MessageDialog::show.
 * It maps the icon codes to Qt icons and builds either the Da/Nu pair or a single OK button. A
 * test hook can answer the box before it runs.
 */
#include "common/ui/qtmessagedialog.h"
#include <QApplication>
#include <QPushButton>

namespace msg {

QWidget* ownerWindow(QWidget* parent) {
    if (parent)
        return parent->window();
    if (QWidget* modal = QApplication::activeModalWidget())
        return modal;
    if (QWidget* active = QApplication::activeWindow())
        return active;
    if (QWidget* focus = QApplication::focusWidget(); focus && focus->window()->isVisible())
        return focus->window();
    // Keeps the last visible top-level window in Qt's list order, skipping popups and tooltips. It
    // returns null when no window qualifies.
    QWidget* last = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && !(w->windowType() == Qt::Popup || w->windowType() == Qt::ToolTip))
            last = w;
    return last;
}

QMessageBox::Icon QtMessageDialog::iconOf(int icon) {
    switch (icon) {
    case Error:
        return QMessageBox::Critical;
    case Question:
        return QMessageBox::Question;
    case Warning:
        return QMessageBox::Warning;
    case Information:
        return QMessageBox::Information;
    // Any other code, including 0, gives a box with no icon.
    default:
        return QMessageBox::NoIcon;
    }
}

// The two trailing int arguments are ignored.
int QtMessageDialog::show(const QString& text, int icon, int buttons, const QString& title, int,
                          int) {
    QWidget* owner = ownerWindow(parent_);
    QMessageBox box(owner);
    // Modal to its window; without one (nothing shown yet) to the whole program.
    box.setWindowModality(owner ? Qt::WindowModal : Qt::ApplicationModal);
    box.setWindowTitle(title);
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setIcon(iconOf(icon));
    QPushButton* yes = nullptr;
    if (buttons == YesNo) {
        yes = box.addButton(QStringLiteral("Da"), QMessageBox::YesRole);
        QPushButton* no = box.addButton(QStringLiteral("Nu"), QMessageBox::NoRole);
        box.setDefaultButton(yes);
        box.setEscapeButton(no);
    } else {
        box.setDefaultButton(box.addButton(QMessageBox::Ok));
    }
    if (aboutToShow_)
        aboutToShow_(box);
    box.exec();
    if (buttons == YesNo)
        return box.clickedButton() == yes && yes != nullptr ? Yes : No;
    // Any buttons value other than YesNo shows OK alone and returns OkPressed.
    return OkPressed;
}

} // namespace msg
