// Korvane_Utility: the application object and the trace console owner are
// made before main() runs, in this order, and go in reverse order at exit,
// so standard output is captured before anything can write to it.
#include "Korvane_Utility.h"
#include "console/trace_console_owner.h"

namespace {
korvane::utility::CKorvane_UtilityApp theApp;
korvane::utility::CTraceConsoleOwner theConsole;
}  // namespace

int main(int argc, char** argv) { return theApp.Run(argc, argv, theConsole); }
