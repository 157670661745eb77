// The values for `korvane publish`, read on a thread of their own so that
// a slow read of the board never holds up an event.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace korvane::tool {

class ValuesReader {
public:
    // Reads the board's status again and again; hands it on (notify is
    // called) every intervalSeconds, and at once when a value changed.
    ValuesReader(int intervalSeconds, void (*notify)());
    ~ValuesReader();  // stops the thread

    // The status to publish (`korvane status --json`), when one is new.
    std::optional<std::string> take();

private:
    void run();

    const int intervalSeconds_;
    void (*notify_)();
    std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::optional<std::string> pending_;
    std::thread thread_;
};

}  // namespace korvane::tool
