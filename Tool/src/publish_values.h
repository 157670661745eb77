// The values for `korvane publish`, read on a thread of their own so that
// a slow read of the board never holds up an event. The reads tell too
// whether the board answers: a read in which every value of the board
// failed is not published (it would replace the last good values on the
// broker); it marks the board lost.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace korvane::tool {

class ValuesReader {
public:
    // Reads the board's status again and again; hands it on (notify is
    // called) every intervalSeconds, and at once when a value changed or
    // the board was lost or came back. While the board is lost, reconnect
    // is called every few reads: the library comes back by itself, or by
    // a new Connect.
    ValuesReader(int intervalSeconds, void (*notify)(), void (*reconnect)());
    ~ValuesReader();  // stops the thread

    // The status to publish (`korvane status --json`), when one is new.
    std::optional<std::string> take();
    // Whether the board answers, when that changed since the last call;
    // why it does not in *why.
    std::optional<bool> takeBoardChange(std::string* why);
    // When the last read ended (a read that hangs stops the watchdog's
    // keep-alives).
    std::chrono::steady_clock::time_point lastRead() const { return lastRead_.load(); }

private:
    void run();

    const int intervalSeconds_;
    void (*notify_)();
    void (*reconnect_)();
    std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::optional<std::string> pending_;
    bool answers_ = true, answersChanged_ = false;
    std::string why_;
    std::atomic<std::chrono::steady_clock::time_point> lastRead_{std::chrono::steady_clock::now()};
    std::thread thread_;
};

}  // namespace korvane::tool
