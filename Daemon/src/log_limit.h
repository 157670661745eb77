// A rate limit for one kind of log line (clients coming, going, refused):
// a burst of lines per interval goes out, the rest are counted, and one line
// at the end of the interval says how many were held back. A flood of
// connections then costs the journal a few lines, not one per connection.
#pragma once

#include <cstdint>

namespace korvane::daemon {

class LogLimit {
public:
    static constexpr unsigned kBurst = 20;
    static constexpr uint32_t kIntervalMs = 10000;

    // what names the kind in the line of held-back lines ("clients connected").
    explicit LogLimit(const char* what) : what_(what) {}

    // Logs the line, unless kBurst lines of this kind went out in the
    // current interval.
    [[gnu::format(printf, 3, 4)]] void log(uint64_t nowMs, const char* format, ...);

    // Once the interval has passed (or at once, atEnd): says how many lines
    // were held back, if any, and begins a new interval.
    void flush(uint64_t nowMs, bool atEnd = false);

    // When flush has something to say (UINT64_MAX: nothing held back).
    uint64_t flushAtMs() const { return held_ > 0 ? startMs_ + kIntervalMs : UINT64_MAX; }

private:
    const char* what_;
    uint64_t startMs_ = 0;
    unsigned sent_ = 0;
    unsigned long held_ = 0;
};

}  // namespace korvane::daemon
