// The daemon's log: one line per event on standard error, which systemd
// takes into the journal.
#pragma once

namespace korvane::daemon {

[[gnu::format(printf, 1, 2)]] void log(const char* format, ...);

}  // namespace korvane::daemon
