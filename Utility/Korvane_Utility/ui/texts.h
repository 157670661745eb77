// Texts that the pages make from device values.
#pragma once

#include <QString>

#include <initializer_list>
#include <span>

namespace korvane::utility {

// What a field shows when its query failed.
inline const QString kQueryFailedText = QStringLiteral("?");
// What a value shows that has no text of its own.
inline const QString kUndefinedText = QStringLiteral("Undefined");

// texts[value] for a value that indexes the list, "Undefined" for any other
// (negative ones included).
QString valueText(int value, std::span<const char* const> texts);
QString valueText(int value, std::initializer_list<const char*> texts);

// The items of an on/off choice, and the texts of the values 0 and 1 that
// the device reports for one.
inline constexpr const char* kSwitchItems[] = {"Disable", "Enable"};

// 0 "Disable", 1 "Enable", anything else "Undefined".
QString switchText(int value);

// A temperature in whole degrees Celsius, "25°C": the degree sign is outside
// 8-bit text, so the text is made in Unicode.
QString celsiusText(int degrees);

}  // namespace korvane::utility
