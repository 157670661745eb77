/*
 * Lets the first kBurst lines of an interval through and counts the rest; log calls flush first,
 * so the summary of an ended interval comes before the line that opens the next.
 */
#include "log_limit.h"

#include <algorithm>
#include <cstdarg>

#include "log.h"

namespace korvane::daemon {

void LogLimit::log(uint64_t nowMs, const char* format, ...) {
    flush(nowMs);
    if (sent_ == 0 || nowMs - startMs_ >= kIntervalMs) {  // an interval begins with its first line
        startMs_ = nowMs;
        sent_ = 0;
    }
    if (sent_ == kBurst) {
        ++held_;
        return;
    }
    ++sent_;
    va_list args;
    va_start(args, format);
    vlog(format, args);
    va_end(args);
}

void LogLimit::flush(uint64_t nowMs, bool atEnd) {
    if (held_ == 0 || (!atEnd && nowMs - startMs_ < kIntervalMs)) return;
    // Rounds up to whole seconds: 1 ms held gives 1, 10000 ms gives 10.
    daemon::log("%s: %lu more like this in %llu s", what_, held_,
                static_cast<unsigned long long>(std::min<uint64_t>(nowMs - startMs_, kIntervalMs) + 999) / 1000);
    held_ = 0;
    startMs_ = nowMs;
    sent_ = 0;
}

}  // namespace korvane::daemon
