// What the program does before it needs a display: --help and --version,
// and one clear line when there is no display to show its windows on.
#pragma once

#include <cstdio>
#include <string>

namespace korvane::utility {

// --help or --version among the arguments: prints the text on out and
// returns the exit status (0); otherwise -1, and the program goes on.
int runInformationOptions(int argc, char** argv, std::FILE* out);

// Why no window can be shown, or empty: a display is named, or another Qt
// platform (offscreen, vnc, ...) was chosen with -platform or QT_QPA_PLATFORM.
std::string missingDisplay(int argc, char** argv);

}  // namespace korvane::utility
