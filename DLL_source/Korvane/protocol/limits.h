// The protocol's time limits, which every end of the line keeps alike: the
// library on its line, and the daemon on behalf of its clients.
#pragma once

#include <cstdint>

namespace korvane::protocol {

// How long a request waits for its answer; through the battery pack's relay,
// which passes the request on and the answer back, twice as long.
inline constexpr uint32_t kAnswerTimeoutMs = 1000;
inline constexpr uint32_t kRelayTimeoutMs = 2000;

// The longest time a byte of a frame may take after the one before it (the
// port's read interval); a frame that takes longer is broken.
inline constexpr uint32_t kReadIntervalMs = 500;

}  // namespace korvane::protocol
