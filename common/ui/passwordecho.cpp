#include "common/ui/passwordecho.h"
#include <QLineEdit>
#include <QProxyStyle>

namespace ui {

namespace {

// The application's style, apart from the password mask.
class StarStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_LineEdit_PasswordCharacter)
            return PasswordMask;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

void echoStars(QLineEdit* box) {
    auto* style = new StarStyle;
    style->setParent(box); // lives as long as the box
    box->setStyle(style);
    box->setEchoMode(QLineEdit::Password);
}

} // namespace ui
