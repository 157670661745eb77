// korvane-sim: the simulated board as a program (see usage()).
#include <cstdio>

#include "tool/modes.h"
#include "tool/options.h"
#include "tool/signals.h"

int main(int argc, char** argv) {
    using namespace korvane::sim::tool;
    // Before any thread exists: every thread inherits the mask, and run mode
    // needs a single-threaded process to get its private /dev.
    blockStopSignals();
    Options options;
    std::string error;
    if (!parseOptions(argc, argv, &options, &error)) {
        std::fprintf(stderr, "korvane-sim: %s\n%s", error.c_str(), usage().c_str());
        return kUsageError;
    }
    switch (options.mode) {
        case Options::Mode::Help: std::fputs(usage().c_str(), stdout); return 0;
        case Options::Mode::Run: return runCommand(options);
        case Options::Mode::Ctl: return controlBoard(options);
        case Options::Mode::Serve: return serve(options);
    }
    return kUsageError;
}
