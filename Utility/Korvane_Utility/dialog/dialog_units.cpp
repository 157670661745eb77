/*
 * Turns template coordinates into pixels by measuring a font once and scaling each number through
 * mulDiv, horizontally over 4 and vertically over 8.
 */
#include "dialog/dialog_units.h"

#include <QFont>
#include <QFontMetrics>

#include <algorithm>
#include <climits>
#include <cstdint>

namespace korvane::utility {

int mulDiv(int number, int numerator, int denominator) {
    if (denominator == 0) return 0;
    int64_t product = static_cast<int64_t>(number) * numerator;
    int64_t divisor = denominator;
    if (divisor < 0) {
        product = -product;
        divisor = -divisor;
    }
    // Half the divisor is added to the magnitude before the truncating division, so -3 units at x
    // = 6 give -((18 + 2) / 4) = -5.
    const int64_t quotient =
        product >= 0 ? (product + divisor / 2) / divisor : -((-product + divisor / 2) / divisor);
    // INT_MIN / -1, for example, exceeds an int and is held at INT_MAX.
    return static_cast<int>(std::clamp<int64_t>(quotient, INT_MIN, INT_MAX));
}

DialogBaseUnits baseUnitsOf(const QFont& font) {
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Width of 26 characters, halved with rounding: the average of 52.
    return {(width / 26 + 1) / 2, metrics.height()};
}

int horizontalPixels(int dialogUnits, const DialogBaseUnits& units) { return mulDiv(dialogUnits, units.x, 4); }

int verticalPixels(int dialogUnits, const DialogBaseUnits& units) { return mulDiv(dialogUnits, units.y, 8); }

// Position and size are rounded separately, so the right edge can differ by a pixel from x + cx
// converted in one go.
QRect pixelRect(int x, int y, int cx, int cy, const DialogBaseUnits& units) {
    return {horizontalPixels(x, units), verticalPixels(y, units), horizontalPixels(cx, units),
            verticalPixels(cy, units)};
}

}  // namespace korvane::utility
