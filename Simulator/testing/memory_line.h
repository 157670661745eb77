// A line in memory between the library and a simulated board, in place of a
// serial port and a pseudo-terminal: the link's tests run on it the same on
// every platform.
#pragma once

#include <memory>

#include "board/board_line.h"
#include "link/line.h"

namespace korvane::testing {

class MemoryLine {
public:
    MemoryLine();

    // The library's end (for api::ConnectLine) and the board's end (for
    // sim::Board). Each may be taken any number of times; all share the line.
    std::unique_ptr<link::Line> hostEnd() const;
    std::unique_ptr<sim::BoardLine> boardEnd() const;

    struct Wire;

private:
    std::shared_ptr<Wire> wire_;
};

}  // namespace korvane::testing
