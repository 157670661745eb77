// Dialog units: template coordinates measured in the dialog's font, so that
// a layout keeps its proportions and its texts fit whatever font the
// machine renders. One horizontal unit is a quarter of the font's average
// character width, one vertical unit an eighth of its height, computed the
// way the classic dialog manager does it.
#pragma once

#include <QRect>

class QFont;

namespace korvane::utility {

struct DialogBaseUnits {
    int x = 0;  // pixels per 4 horizontal dialog units: the average character width
    int y = 0;  // pixels per 8 vertical dialog units: the font height
};

// number * numerator / denominator, rounded half away from zero, computed in
// 64 bits; 0 for a zero denominator.
int mulDiv(int number, int numerator, int denominator);

// The average width of "A".."Z" "a".."z" (rounded to whole pixels the way the
// dialog manager rounds it) and the height of the font.
DialogBaseUnits baseUnitsOf(const QFont& font);

int horizontalPixels(int dialogUnits, const DialogBaseUnits& units);
int verticalPixels(int dialogUnits, const DialogBaseUnits& units);
QRect pixelRect(int x, int y, int cx, int cy, const DialogBaseUnits& units);

}  // namespace korvane::utility
