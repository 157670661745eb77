// The status line (control 1001 of the main window), where the pages report
// the outcome of their operations.
#pragma once

#include <QString>

namespace korvane::utility {

inline constexpr int kStatusLineId = 1001;

// Writes the text into the status line of the application's main window;
// does nothing when there is no main window.
void setStatusLine(const QString& text);

// The status line's text, or a null string when there is no main window.
QString statusLine();

}  // namespace korvane::utility
