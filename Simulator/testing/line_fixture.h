// Test fixtures of every platform: a simulated board on a line in memory
// with the library connected to it, the library's trace as a test sees it,
// and hex().
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "testing/memory_line.h"

namespace korvane::testing {

// Parses "f1 00 02 01 ac f2" into bytes.
std::vector<uint8_t> hex(const char* text);

// The library's trace from construction on. Start it before Connect: on
// POSIX it captures standard output (testing/board_fixture.h), which the
// trace stream duplicates; on Windows it clears the test program's console,
// where the trace goes, and reads it back.
class TraceCapture {
public:
    TraceCapture();
    ~TraceCapture();
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    // Everything traced so far.
    std::string text() const;

    // Whether the trace holds `what`. A console shows the trace as rows:
    // there "\r\n" is a row's end and blanks at a row's end are gone, and
    // what the library's own threads traced may show a moment later.
    bool shows(const std::string& what) const;

private:
    struct Sink;
    std::unique_ptr<Sink> sink_;
};

// A board on a line in memory and the library connected to it, with no
// port or pseudo-terminal: the link as it runs on every platform.
// Disconnects in TearDown.
class BoardOnLineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The wire bytes the board received since the last clear.
    std::vector<uint8_t> wire() const { return board->rawReceived(); }

    MemoryLine line;
    std::unique_ptr<sim::Board> board;
};

}  // namespace korvane::testing
