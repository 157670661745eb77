// The test program's console, read back: what the library's trace put on it.
#pragma once

#include <cstdint>
#include <string>

namespace korvane::wine {

// Empties the screen buffer (made large enough for a whole test's trace)
// and puts the cursor home.
void clearConsole();

// The text on the screen up to the cursor: one line per row, blanks at the
// row ends trimmed. A trace's "\r\n" and "\n" both end a row.
std::string consoleText();

// Waits until the screen shows `what` (traces written by the library's own
// threads may come a little after the call that caused them).
bool consoleShows(const std::string& what, uint32_t timeoutMs = 3000);

// How often `what` is on the screen.
size_t consoleCount(const std::string& what);

}  // namespace korvane::wine
