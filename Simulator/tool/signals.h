// The signals that end the simulator (SIGINT, SIGTERM, SIGHUP), taken on a
// thread of their own so that every thread, however busy, is told at once.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace korvane::sim::tool {

// Blocks the stop signals in the calling thread (and every thread started
// from it afterwards) and ignores SIGPIPE, so that a reader going away
// makes writes fail instead of ending the simulator. Call first in main().
void blockStopSignals();

class SignalWatcher {
public:
    // onSignal(signal, fromTerminal) runs on the watcher's thread.
    // fromTerminal: the terminal sent it (Ctrl-C) to the whole foreground
    // process group, so a child in that group has it already.
    explicit SignalWatcher(std::function<void(int signal, bool fromTerminal)> onSignal);
    ~SignalWatcher();

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace korvane::sim::tool
