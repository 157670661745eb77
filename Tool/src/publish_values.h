// The values for `korvane publish`, read on a thread of their own so that
// a slow read of the board never holds up an event. The reads tell too
// whether the board answers: a read in which every value of the board
// failed is not published (it would replace the last good values on the
// broker); it marks the board lost.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace korvane::tool {

class ValuesReader {
public:
    // Reads the board's status again and again; hands it on (notify is
    // called) every intervalSeconds, and at once when a value changed or
    // the board was lost or came back. The library takes a line that went
    // away again by itself: a lost board is only read again.
    ValuesReader(int intervalSeconds, void (*notify)());
    // Stops the thread: waits for it a moment, not for a read of a board
    // that answers nothing (the thread then ends by itself after it).
    // Whether it has ended.
    bool stop();
    ~ValuesReader() { stop(); }
    ValuesReader(const ValuesReader&) = delete;
    ValuesReader& operator=(const ValuesReader&) = delete;

    // The status to publish (`korvane status --json`), when one is new.
    std::optional<std::string> take();
    // Whether the board answers, when that changed since the last call;
    // why it does not in *why.
    std::optional<bool> takeBoardChange(std::string* why);
    // When the last read ended (a read that hangs stops the watchdog's
    // keep-alives).
    std::chrono::steady_clock::time_point lastRead() const;

    // What the thread and the reader share; the last of them to let go
    // frees it.
    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace korvane::tool
