// Test fixtures: a simulated board with the library connected to it, and a
// capture of what the process writes to standard output (the trace).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "testing/line_fixture.h"

namespace korvane::testing {

// Captures file descriptor 1 into a temporary file from construction to
// destruction. Start it before Connect: the trace stream duplicates fd 1.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    // Everything written so far.
    std::string text() const;

private:
    int saved_ = -1;
    int file_ = -1;
};

// True when the tests connect through korvaned (KORVANE_TEST_DAEMON).
bool throughDaemon();

// A board and the library connected to it through the internal path
// connection (no /dev/ttyS5 needed). Disconnects in TearDown.
//
// With KORVANE_TEST_DAEMON naming the korvaned program, the library connects
// through a daemon of the test's own that holds the board's line instead, so
// that the same tests show that nothing changes through the daemon.
class BoardTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Connects through the real exported Connect() and /dev/ttyS5 in the
    // private /dev (skips the test when there is none).
    void reconnectThroughTtyS5();

    // What the library connects to: the board's line, or the daemon's socket.
    std::string linePath() const { return daemonDir_.empty() ? board->ptyPath() : daemonDir_ + "/board.sock"; }

    // The wire bytes the board received since the last clear.
    std::vector<uint8_t> wire() const { return board->rawReceived(); }

    std::unique_ptr<sim::Board> board;

private:
    void startDaemon(const char* program);
    void stopDaemon();
    int daemon_ = -1;  // its process id
    std::string daemonDir_;  // holds its socket and its log; empty without a daemon
};

}  // namespace korvane::testing
