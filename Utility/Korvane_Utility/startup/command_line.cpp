/*
 * Answers the information options and, on Linux, works out from the arguments and environment
 * whether a window would have no display to open on. Nothing here uses Qt, so both entry points
 * can run before an application object exists. The display check first settles which platform is
 * asked for, then whether each entry of that list needs a display, and only then looks for one.
 */
#include "startup/command_line.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace korvane::utility {

namespace {

constexpr const char* kHelp =
    "Usage: Korvane_Utility [--help] [--version] [Qt options]\n"
    "The technician's program for the board's service MCU: seven pages that show\n"
    "and change what the MCU controls, and a console with the serial line's trace.\n"
    "\n"
    "  --help     print this text and exit\n"
    "  --version  print the program's version and exit\n"
    "\n"
    "The standard options of Qt programs (-platform, -display, -style) are taken.\n"
    "Environment: KORVANE_PORT names the board's line when it is not /dev/ttyS5\n"
    "(a device, or korvaned's socket); DISPLAY or WAYLAND_DISPLAY the display.\n"
    "See Korvane_Utility(1).\n";

#ifdef __linux__
// An empty variable counts as unset, so a bare DISPLAY= does not pass for a display.
bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// The Qt platform asked for: -platform NAME, -platform=NAME, or
// QT_QPA_PLATFORM; empty for Qt's default.
std::string chosenPlatform(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        // A trailing -platform without a value is skipped, which leaves the choice to the
        // environment.
        if (std::strcmp(argv[i], "-platform") == 0 && i + 1 < argc) return argv[i + 1];
        if (std::strncmp(argv[i], "-platform=", 10) == 0) return argv[i] + 10;
    }
    const char* variable = std::getenv("QT_QPA_PLATFORM");
    return variable != nullptr ? variable : "";
}

// A platform of a window system that needs a display to connect to; the
// name may carry options ("xcb:..."), and a list ("wayland;xcb") tries each.
bool needsDisplay(const std::string& platform) {
    if (platform.empty()) return true;
    size_t start = 0;
    for (;;) {
        // Clamping npos to the length marks the last entry: for "wayland;xcb" end is 7, then 11,
        // which stops the loop.
        const size_t end = std::min(platform.find(';', start), platform.size());
        const std::string entry = platform.substr(start, end - start);
        const std::string name = entry.substr(0, entry.find(':'));
        // One entry outside these window systems settles the answer, so "xcb;offscreen" gives
        // false. The rfind at position 0 is a prefix test.
        if (name != "xcb" && name != "wayland" && name.rfind("wayland-", 0) != 0) return false;
        if (end == platform.size()) return true;
        start = end + 1;
    }
}
#endif

}  // namespace

int runInformationOptions(int argc, char** argv, std::FILE* out) {
    for (int i = 1; i < argc; ++i) {
        // The first match in argument order wins.
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kHelp, out);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fprintf(out, "Korvane_Utility %s\n", KORVANE_UTILITY_VERSION);
            return 0;
        }
    }
    return -1;
}

std::string missingDisplay(int argc, char** argv) {
#ifndef __linux__
    // Elsewhere the desktop is always there.
    (void)argc;
    (void)argv;
    return "";
#else
    if (!needsDisplay(chosenPlatform(argc, argv))) return "";
    for (int i = 1; i < argc; ++i) {
        // Only the presence of a value counts; the display is not tried here.
        if (std::strcmp(argv[i], "-display") == 0 && i + 1 < argc) return "";
    }
    if (isSet("DISPLAY") || isSet("WAYLAND_DISPLAY")) return "";
    return "no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)";
#endif
}

}  // namespace korvane::utility
