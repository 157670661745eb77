// korvaned's command line.
#pragma once

#include <string>

namespace korvane::daemon {

struct Options {
    std::string port;    // the line: --port, else KORVANE_PORT, else COM6's device
    std::string socket = "/run/korvane/board.sock";
    unsigned maxClients = 64;
    // Connections of one user at once; 0: a quarter of maxClients (at least 1).
    unsigned maxClientsPerUser = 0;
    // A client that neither sends nor reads this long is closed.
    unsigned idleTimeoutS = 60;

    unsigned clientsPerUser() const {
        if (maxClientsPerUser != 0) return maxClientsPerUser;
        return maxClients >= 4 ? maxClients / 4 : 1;
    }
};

// Parses argv; returns -1 to go on, else the exit code (after --help, or
// with the error already written to standard error).
int parseOptions(int argc, char** argv, Options* options);

}  // namespace korvane::daemon
