// The daemon's log: one line per event on standard error, which systemd
// takes into the journal.
#pragma once

#include <cstdarg>

namespace korvane::daemon {

[[gnu::format(printf, 1, 2)]] void log(const char* format, ...);
[[gnu::format(printf, 1, 0)]] void vlog(const char* format, va_list args);

}  // namespace korvane::daemon
