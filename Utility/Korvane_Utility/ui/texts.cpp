/*
 * Turns device values into display text, with the list and switch forms both ending in one
 * bounds-checked lookup.
 */
#include "ui/texts.h"

namespace korvane::utility {

QString valueText(int value, std::span<const char* const> texts) {
    if (value < 0 || static_cast<size_t>(value) >= texts.size()) return kUndefinedText;
    return QString::fromUtf8(texts[static_cast<size_t>(value)]);
}

QString valueText(int value, std::initializer_list<const char*> texts) {
    // The explicit span selects the overload above; passing the list itself would call this
    // function again without end.
    return valueText(value, std::span<const char* const>(texts.begin(), texts.size()));
}

QString switchText(int value) { return valueText(value, kSwitchItems); }

QString celsiusText(int degrees) { return QStringLiteral("%1\u00B0C").arg(degrees); }

}  // namespace korvane::utility
