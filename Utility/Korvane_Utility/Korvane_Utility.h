// The application object: runs the Qt application with the trace console
// and the main window, shown modally; the program ends when it closes.
#pragma once

namespace korvane::utility {

class CTraceConsoleOwner;

class CKorvane_UtilityApp {
public:
    // The application's name (message box captions, the main window's) and
    // the settings key, under which nothing is stored.
    static constexpr const char* kAppName = "Korvane_Utility";
    static constexpr const char* kSettingsKey = "Local AppWizard-Generated Applications";

    // Runs the program; the console owner exists already and keeps
    // capturing standard output until after the return.
    int Run(int argc, char** argv, CTraceConsoleOwner& console);

    // Names the running Qt application; tests call it too.
    static void ApplyApplicationSettings();

    // Shows the main window modally; false: there is no message loop to run
    // after it.
    bool InitInstance();
};

}  // namespace korvane::utility
