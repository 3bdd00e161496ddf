#include "common/ui/qtmessagedialog.h"
#include <QPushButton>

namespace msg {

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
    default:
        return QMessageBox::NoIcon;
    }
}

int QtMessageDialog::show(const QString& text, int icon, int buttons, const QString& title, int,
                          int) {
    QMessageBox box(parent_);
    box.setWindowModality(Qt::ApplicationModal);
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
    return OkPressed;
}

} // namespace msg
