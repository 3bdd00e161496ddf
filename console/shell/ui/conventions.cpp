/*
 * Shared window behaviour built from palette helpers and small event filters: each public function
 * installs a filter object parented to the widget it watches, so the filter lives and dies with
 * that widget. The filters use the colour constants and the rules of conventionrules, and each
 * keeps only its own state, such as a window's drag offset or a field's select length.
 */
#include "console/shell/ui/conventions.h"
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QWidget>
#include <QWindow>

namespace conv {

namespace {

// Only the disabled group gets the dim green, so enabled text keeps whatever colour the caller
// set.
void dimWhenDisabled(QPalette& palette) {
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, DisabledTextColour);
}

// Base colours the inside of text boxes, Window plain widgets and frames, and Button buttons and
// combo boxes; without autofill a plain child widget would not paint its Window colour.
void setBackground(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Base, colour);
    palette.setColor(QPalette::Window, colour);
    palette.setColor(QPalette::Button, colour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

// Follows the keyboard focus of one control: focus colour in, rest colour out, select-all in.
class FocusHighlight : public QObject {
public:
    FocusHighlight(QWidget* control, QWidget* shape, int selectLength)
        : QObject(control), shape_(shape), selectLength_(selectLength) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* control = static_cast<QWidget*>(watched);
        if (event->type() == QEvent::FocusIn) {
            // Let the control take the focus first, so that its own handling of the focus
            // reason cannot undo the selection made here.
            static_cast<QObject*>(control)->event(event);
            paint(control, FocusColour);
            selectAll(control);
            // True stops the focus event here, because the control has already handled it above.
            return true;
        }
        if (event->type() == QEvent::FocusOut)
            paint(control, RestColour);
        return false;
    }

private:
    void paint(QWidget* control, const QColor& colour) {
        setBackground(control, colour);
        if (shape_)
            setBackground(shape_, colour);
    }
    void selectAll(QWidget* control) {
        if (selectLength_ <= 0)
            return;
        // A combo box has a line edit only when it is editable; other controls get the colour
        // without a selection.
        QLineEdit* edit = qobject_cast<QLineEdit*>(control);
        if (!edit) {
            if (auto* combo = qobject_cast<QComboBox*>(control))
                edit = combo->lineEdit();
        }
        // The length is capped at the text, so 9999 on a 5-character text selects those 5.
        if (edit)
            edit->setSelection(0, std::min<int>(selectLength_, edit->text().size()));
    }

    QWidget* shape_;
    int selectLength_;
};

class KeyFilter : public QObject {
public:
    KeyFilter(QObject* field, QString swallowed)
        : QObject(field), swallowed_(std::move(swallowed)) {}

    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress)
            return false;
        // Returning true drops the key press, so a swallowed character never reaches the field;
        // keys whose text is empty or longer than one character always pass.
        return swallowsKey(swallowed_, static_cast<QKeyEvent*>(event)->text());
    }

private:
    QString swallowed_;
};

// Moves a frameless window while its background is dragged with the left button.
class BackgroundDrag : public QObject {
public:
    explicit BackgroundDrag(QWidget* window) : QObject(window), window_(window) {}

    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* press = static_cast<QMouseEvent*>(event);
            if (press->button() != Qt::LeftButton)
                return false;
            // The platform's own move where it offers one (it follows the window manager's
            // rules); otherwise the window follows the mouse.
            if (QWindow* handle = window_->windowHandle(); handle && handle->startSystemMove())
                return true;
            // The offset between the press point and the window's corner, in global coordinates: a
            // press at (500, 300) on a window at (400, 200) gives (100, 100), and a later move to
            // (520, 310) puts the window at (420, 210).
            grab_ = press->globalPosition().toPoint() - window_->pos();
            dragging_ = true;
            return true;
        }
        case QEvent::MouseMove: {
            auto* move = static_cast<QMouseEvent*>(event);
            // The window moves only after a press this filter started, and only while the left
            // button is still down.
            if (!dragging_ || !(move->buttons() & Qt::LeftButton))
                return false;
            window_->move(move->globalPosition().toPoint() - grab_);
            return true;
        }
        case QEvent::MouseButtonRelease:
            dragging_ = false;
            return false;
        default:
            return false;
        }
    }

private:
    QWidget* window_;
    QPoint grab_;
    bool dragging_ = false;
};

class KeyboardButtons : public QObject {
public:
    KeyboardButtons(QWidget* window, std::function<QPushButton*()> cancel)
        : QObject(window), window_(window), cancel_(std::move(cancel)) {}

    // Keys a control leaves unhandled travel up to the window.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != window_ || event->type() != QEvent::KeyPress)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        // Any modifier but the keypad one leaves the key to others, so Enter on the keypad still
        // works while Ctrl+Enter does not.
        if (key->modifiers() & ~Qt::KeypadModifier)
            return false;
        QPushButton* target = nullptr;
        // Enter presses only a button that has the focus; the Escape button is asked for at each
        // press, so it follows whichever panel is showing.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            target = qobject_cast<QPushButton*>(window_->focusWidget());
        else if (key->key() == Qt::Key_Escape && cancel_)
            target = cancel_();
        if (!target || !target->isVisibleTo(window_) || !target->isEnabled() ||
            target->window() != window_)
            return false;
        target->click();
        return true;
    }

private:
    QWidget* window_;
    std::function<QPushButton*()> cancel_;
};

// Draws on a transparent 32 x 32 pixmap: a green tick with round ends for accept, a red cross for
// cancel.
QIcon picture(bool accept) {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    if (accept) {
        painter.setPen(QPen(QColor(0, 170, 0), 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPolyline(QPolygon({QPoint(6, 17), QPoint(13, 25), QPoint(26, 8)}));
    } else {
        painter.setPen(QPen(QColor(210, 0, 0), 5, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(8, 8, 24, 24);
        painter.drawLine(24, 8, 8, 24);
    }
    return QIcon(pixmap);
}

} // namespace

double twipsPerPixel(const QWidget* widget) {
    const int dpi = widget ? widget->logicalDpiX() : 96;
    // Falls back to 96 dots an inch, 15 twips a pixel, when there is no widget or the reported
    // value is not positive.
    return 1440.0 / (dpi > 0 ? dpi : 96);
}

QRegion roundedRegion(const QSize& pixels) {
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, pixels.width(), pixels.height()), 10, 10);
    // The path is flattened to a polygon of whole-pixel points for the region; radius 10 gives the
    // 20 x 20 corner ellipse.
    return QRegion(path.toFillPolygon().toPolygon());
}

void applyRoundedOutline(QWidget* window) {
    // The outer size in twips, turned back into pixels as the platform's region calls expect.
    const double tpp = twipsPerPixel(window);
    const QRect outer = window->frameGeometry();
    // Pixels times twips per pixel, then divided again by the same value: 767 pixels at 15 give
    // 11505 twips and back 767, so the outline matches the frame geometry.
    window->setMask(roundedRegion(regionSize(outer.width() * tpp, outer.height() * tpp, tpp, tpp)));
}

void styleField(QWidget* field) {
    setBackground(field, RestColour);
    QPalette palette = field->palette();
    palette.setColor(QPalette::Text, TextColour);
    palette.setColor(QPalette::WindowText, TextColour);
    palette.setColor(QPalette::ButtonText, TextColour);
    // Dimming is applied after the green is set, so it overrides only the disabled group.
    dimWhenDisabled(palette);
    field->setPalette(palette);
}

void highlightOnFocus(QWidget* control, QWidget* shape, int selectLength) {
    // The filter is owned by the control, and each call adds one more filter.
    control->installEventFilter(new FocusHighlight(control, shape, selectLength));
}

void filterKeys(QLineEdit* field, const QString& swallowed) {
    field->installEventFilter(new KeyFilter(field, swallowed));
}

WaitCursor::WaitCursor(QWidget* window) : window_(window) {
    // Without a window the pointer is pushed on the application's override stack, which the
    // destructor pops.
    if (window_)
        window_->setCursor(Qt::WaitCursor);
    else
        QApplication::setOverrideCursor(Qt::WaitCursor);
}

WaitCursor::~WaitCursor() {
    // The window gets the arrow back rather than whatever pointer it had before.
    if (window_)
        window_->setCursor(Qt::ArrowCursor);
    else
        QApplication::restoreOverrideCursor();
}

QIcon acceptPicture() {
    return picture(true);
}

QIcon cancelPicture() {
    return picture(false);
}

void paintOutlineEdge(QWidget* window) {
    QPainter painter(window);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(TextColour, 1));
    painter.drawRoundedRect(QRectF(window->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

void moveByBackground(QWidget* window, std::initializer_list<QWidget*> backgrounds) {
    // One filter serves the window and all the given frames and shares a single drag state; the
    // offset is measured against the window, whichever of them took the press.
    auto* drag = new BackgroundDrag(window);
    window->installEventFilter(drag);
    for (QWidget* background : backgrounds)
        background->installEventFilter(drag);
}

void keyboardButtons(QWidget* window, std::function<QPushButton*()> cancel) {
    window->installEventFilter(new KeyboardButtons(window, std::move(cancel)));
}

void oneTabStop(QAbstractItemView* grid) {
    grid->setTabKeyNavigation(false);
}

void styleWindow(QWidget* window) {
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, RestColour);
    palette.setColor(QPalette::WindowText, TextColour);
    palette.setColor(QPalette::Base, RestColour);
    palette.setColor(QPalette::Text, TextColour);
    palette.setColor(QPalette::Button, QColor(0x20, 0x20, 0x20));
    palette.setColor(QPalette::ButtonText, TextColour);
    dimWhenDisabled(palette);
    window->setPalette(palette);
    window->setAutoFillBackground(true);
}

} // namespace conv
