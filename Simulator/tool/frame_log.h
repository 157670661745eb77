// The log of every frame the board receives and sends, decoded, one line
// each:
//     12.034 recv dev 00 cmd 02 addr 0b data | get supply voltage
//     12.035 sent dev 00 cmd 02 addr 0b data 7e 00 | get supply voltage
// The time is in seconds since the simulator started. The log also counts
// the frames received, for scripts that wait for the host.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "board/board.h"
#include "tool/output.h"

namespace korvane::sim::tool {

class FrameLog {
public:
    // quiet: count the frames but print nothing.
    FrameLog(Output& out, bool quiet);

    // Observes board from now on (replaces its observer).
    void attach(Board& board);

    // Frames received from the host so far.
    uint64_t received() const;
    // Waits until at least count frames were received, at most timeoutMs.
    bool waitReceived(uint64_t count, uint32_t timeoutMs) const;

private:
    void onFrame(Direction direction, const Frame& frame);

    Output& out_;
    const bool quiet_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    uint64_t received_ = 0;
};

}  // namespace korvane::sim::tool
