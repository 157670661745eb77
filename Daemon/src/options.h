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
    // The board's events kept for clients that ask for those they missed
    // (event_ring.h): 65536 take 1.5 MiB and hold 40 s of a flood that fills
    // the line (115200 baud, 7-byte event frames: 1645 a second), hours of
    // a van's ordinary events.
    unsigned eventRing = 65536;

    unsigned clientsPerUser() const {
        if (maxClientsPerUser != 0) return maxClientsPerUser;
        return maxClients >= 4 ? maxClients / 4 : 1;
    }
};

// Parses argv; returns -1 to go on, else the exit code (after --help, or
// with the error already written to standard error).
int parseOptions(int argc, char** argv, Options* options);

}  // namespace korvane::daemon
