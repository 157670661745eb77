// What a control command may use while it runs: the board, the frame log,
// a pause that ends early when the simulator stops, and what `quit` means
// in the current mode.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "board/board.h"
#include "tool/frame_log.h"

namespace korvane::sim::tool {

// Shared by everything that runs commands: stopping it ends every pause.
class Stopper {
public:
    // Waits ms milliseconds; false when stop() came first.
    bool pause(uint32_t ms);
    void stop();
    bool stopped() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopped_ = false;
};

// One source of commands (the console, a script) has one session.
struct Session {
    Board& board;
    FrameLog& log;
    Stopper& stopper;
    std::function<void()> quit;  // ends the simulator (run mode: ends COMMAND)
    // Frames from the host that earlier `await` lines of this source have
    // already waited for: each `await` counts on from where the last ended.
    uint64_t awaited = 0;
};

}  // namespace korvane::sim::tool
