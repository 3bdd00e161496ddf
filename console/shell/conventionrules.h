#pragma once
// The rules behind the shared window conventions, free of any window: twips to pixels, the
// size of the rounded outline, and which typed keys a name field swallows.
#include <QSize>
#include <QString>

namespace conv {

// Nearest whole number, halves to the even neighbour (2.5 -> 2, 3.5 -> 4).
int roundHalfEven(double value);

// Twips to pixels through the screen's resolution (15 twips a pixel at 96 dots an inch),
// rounded half to even.
int twipsToPixels(double twips, double dotsPerInch = 96.0);
// Region size in pixels for an outer size in twips, each quotient rounded half to even.
QSize regionSize(double widthTwips, double heightTwips, double twipsPerPixelX,
                 double twipsPerPixelY);

// Key filters: characters swallowed when typed (pasted text is not filtered).
inline const QString CompanyNameKeys = QStringLiteral("';%, \"");
inline const QString GroupNameKeys = QStringLiteral("';,");
// True when the typed text is a single character that appears in swallowed.
bool swallowsKey(const QString& swallowed, const QString& typed);

} // namespace conv
