// korvaned's command line.
#pragma once

#include <string>

namespace korvane::daemon {

struct Options {
    std::string port;    // the line: --port, else KORVANE_PORT, else COM6's device
    std::string socket = "/run/korvane/board.sock";
    unsigned maxClients = 64;
};

// Parses argv; returns -1 to go on, else the exit code (after --help, or
// with the error already written to standard error).
int parseOptions(int argc, char** argv, Options* options);

}  // namespace korvane::daemon
