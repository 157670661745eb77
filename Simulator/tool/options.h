// The command line of korvane-sim.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvane::sim::tool {

struct Options {
    enum class Mode { Serve, Run, Ctl, Help } mode = Mode::Serve;
    uint32_t baud = 0;     // 0: no pacing
    std::string script;    // --script FILE
    std::string log;       // --log FILE; empty: standard output (run: standard error)
    std::string control;   // --control PATH; empty: the default socket
    bool quiet = false;    // no frame log
    bool daemon = false;   // run --daemon: COMMAND reaches the board through korvaned
    std::vector<std::string> command;  // run: COMMAND and its arguments; ctl: the control command
};

// False, with a one-line *error, for a command line that makes no sense.
bool parseOptions(int argc, const char* const* argv, Options* options, std::string* error);

std::string usage();

}  // namespace korvane::sim::tool
