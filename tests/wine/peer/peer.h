// The native far end of the Wine tests: the simulated board on one
// pseudo-terminal (the tests' COM6) and a control line on another (COM7),
// through which a test program inside Wine steers the board.
#pragma once

#include <memory>
#include <string>

#include "board/board.h"

namespace korvane::wine {

// What the control commands act on.
class Peer {
public:
    // boardLink: the path that is to name the board's line (a symlink, e.g.
    // the Wine prefix's dosdevices/com6); it is created and kept current.
    explicit Peer(std::string boardLink);

    sim::Board* board() { return board_.get(); }

    // Replaces the board by a fresh one and points the link at it.
    bool revive(std::string* why);
    // Ends the board: its line hangs up under the library.
    void vanish();
    // Removes or restores the link, as if the port were unplugged.
    bool unlink(std::string* why);
    bool link(std::string* why);

private:
    std::string boardLink_;
    std::unique_ptr<sim::Board> board_;
};

// Points linkPath at target (replacing what is there).
bool pointLink(const std::string& linkPath, const std::string& target, std::string* why);

// Runs one control line; returns the reply line (without its line end):
// "ok ..." or "error ...". A malformed line changes nothing.
std::string runCommand(Peer& peer, const std::string& line);

}  // namespace korvane::wine
