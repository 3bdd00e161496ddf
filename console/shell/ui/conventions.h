#pragma once
// Behaviour the console's windows share: the rounded outline, the focus highlight with
// select-all, key filters on name fields, the wait pointer, and twips to pixels.
#include "console/shell/conventionrules.h"
#include <QColor>
#include <QIcon>
#include <QRegion>
#include <QSize>
#include <QString>
#include <functional>
#include <initializer_list>

class QWidget;
class QLineEdit;
class QPushButton;
class QAbstractItemView;

namespace conv {

inline const QColor FocusColour(0x40, 0x40, 0x40);
inline const QColor RestColour(0, 0, 0);
inline const QColor TextColour(0, 0xFF, 0);
// Text of a disabled control: a dim green, so that a disabled area reads as such.
inline const QColor DisabledTextColour(0, 0x70, 0);

// twipsToPixels, regionSize, swallowsKey and the key lists come from conventionrules.h.

// Twips per pixel of the screen the widget is on (15 at 96 dots an inch).
double twipsPerPixel(const QWidget* widget);
// The rounded outline for a window of the given size in pixels: a rectangle from (0, 0) to
// (width, height) with a 20 x 20 corner ellipse.
QRegion roundedRegion(const QSize& pixels);
// Rebuilds the 20 x 20-cornered rounded outline of a top-level window from its current size.
void applyRoundedOutline(QWidget* window);

// Black background, green text.
void styleField(QWidget* field);
// Focus highlight: on focus-in the control and its frame shape turn the focus colour (and a
// text box or editable combo box selects up to selectLength characters); on focus-out both
// turn black. shape may be null; selectLength 0 means no select-all.
void highlightOnFocus(QWidget* control, QWidget* shape, int selectLength);

// Swallows the typed keys of swallowed in field (pasted text is not filtered).
void filterKeys(QLineEdit* field, const QString& swallowed);

// Wait pointer for the lifetime of the object: on one window (arrow after) or screen-wide
// (window == nullptr; default pointer after).
class WaitCursor {
public:
    explicit WaitCursor(QWidget* window = nullptr);
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    QWidget* window_;
};

// Pictures 1 (accept) and 2 (cancel / exit) of the image list.
QIcon acceptPicture();
QIcon cancelPicture();

// A green edge along the rounded outline, drawn from a window's paint handler: the windows have
// no platform frame, and a black window would otherwise vanish on a dark desktop.
void paintOutlineEdge(QWidget* window);

// Lets the user move a window without a platform frame by dragging its background with the
// left button, or the background of one of the given frames that cover it.
void moveByBackground(QWidget* window, std::initializer_list<QWidget*> backgrounds = {});

// Black window, green text: the look of the main window and the windows it opens.
void styleWindow(QWidget* window);

// The keyboard of a window without a dialog's own handling: Enter (either key) presses the
// focused button, Escape the button `cancel` returns at that moment (none: Escape does
// nothing), when it is visible and enabled.
void keyboardButtons(QWidget* window, std::function<QPushButton*()> cancel);

// A grid is one stop of the Tab key: the arrow keys move inside it.
void oneTabStop(QAbstractItemView* grid);

} // namespace conv
