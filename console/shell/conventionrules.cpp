/*
 * Window-free rules: twips become pixels by dividing by twips per pixel and rounding half to even,
 * and a key test checks one typed character against a swallowed set.
 */
#include "console/shell/conventionrules.h"
#include <cfenv>
#include <cmath>

namespace conv {

int roundHalfEven(double value) {
    // nearbyint follows the current rounding mode; the default one rounds halves to even.
    const int previous = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double r = std::nearbyint(value);
    std::fesetround(previous);
    return static_cast<int>(r);
}

int twipsToPixels(double twips, double dotsPerInch) {
    // At 96 dots an inch this is 15, so 37.5 twips give 2.5 pixels, which rounds to 2.
    const double twipsPerPixel = 1440.0 / dotsPerInch;
    return roundHalfEven(twips / twipsPerPixel);
}

QSize regionSize(double widthTwips, double heightTwips, double twipsPerPixelX,
                 double twipsPerPixelY) {
    return QSize(roundHalfEven(widthTwips / twipsPerPixelX),
                 roundHalfEven(heightTwips / twipsPerPixelY));
}

bool swallowsKey(const QString& swallowed, const QString& typed) {
    return typed.size() == 1 && swallowed.contains(typed.at(0));
}

} // namespace conv
