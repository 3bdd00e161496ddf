#pragma once
// Behaviour the console's windows share: the rounded outline, the focus highlight with
// select-all, key filters on name fields, the wait pointer, and twips to pixels.
#include <QColor>
#include <QRegion>
#include <QSize>
#include <QString>

class QWidget;
class QLineEdit;

namespace conv {

inline const QColor FocusColour(0x40, 0x40, 0x40);
inline const QColor RestColour(0, 0, 0);
inline const QColor TextColour(0, 0xFF, 0);

// Twips to pixels through the screen's resolution (15 twips a pixel at 96 dots an inch),
// rounded half to even.
int twipsToPixels(double twips, double dotsPerInch = 96.0);
// Region size in pixels for an outer size in twips, each quotient rounded half to even.
QSize regionSize(double widthTwips, double heightTwips, double twipsPerPixelX,
                 double twipsPerPixelY);
// Rebuilds the 20 x 20-cornered rounded outline of a top-level window from its current size.
void applyRoundedOutline(QWidget* window);

// Black background, green text.
void styleField(QWidget* field);
// Focus highlight: on focus-in the control and its frame shape turn the focus colour (and a
// text box or editable combo box selects up to selectLength characters); on focus-out both
// turn black. shape may be null; selectLength 0 means no select-all.
void highlightOnFocus(QWidget* control, QWidget* shape, int selectLength);

// Key filters: characters swallowed when typed (pasted text is not filtered).
inline const QString CompanyNameKeys = QStringLiteral("';%, \"");
inline const QString GroupNameKeys = QStringLiteral("';,");
bool swallowsKey(const QString& swallowed, const QString& typed); // pure rule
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
} // namespace conv
