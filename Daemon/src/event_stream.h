// The text a client speaks to have the board's events from the ring
// (event_ring.h), one line each way per request or event. A connection
// whose first bytes are "EVENTS " speaks it, and nothing else; any other
// connection carries the board's frames.
//
// The client's requests, at any time:
//   EVENTS SINCE <epoch> <sequence>   the events after that one
//   EVENTS NEW                        only the events to come
//   EVENTS ALL                        every event the ring holds, and on
// The daemon's lines:
//   FROM <epoch> <next> MISSED <n>    the answer to a request: the next event
//                                     is <next>; n of this run's events after
//                                     the one asked for are no longer held
//   EVENT <sequence> <time> <kind> [<value>]
//                                     time: seconds since 1970, to the microsecond
//   MISSED <n>                        the client read so slowly that the ring
//                                     overtook it: n events skipped
//   REFUSED <why>                     a bad request; the connection then closes
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "event_ring.h"

namespace korvane::daemon {

// A request's line, its "\n" included.
inline constexpr size_t kStreamRequestLimit = 128;
// The longest line the daemon writes for an event or a gap.
inline constexpr size_t kStreamLineLimit = 96;

struct StreamRequest {
    enum class Kind : uint8_t { Since, New, All } kind = Kind::New;
    std::string epoch;  // Since: 32 hex digits, in small letters
    uint64_t after = 0;
};

// One request line without its "\n"; false with the refusal's reason.
bool parseStreamRequest(std::string_view line, StreamRequest* request, std::string* why);

// Where the stream of a request starts; false with the refusal's reason.
bool streamStart(const EventRing& ring, const StreamRequest& request, StreamStart* start, std::string* why);

// The lines, "\n" included, into out (at least kStreamLineLimit bytes, and
// kStreamRequestLimit for a refusal); their length.
size_t formatFrom(const EventRing& ring, const StreamStart& start, char* out, size_t capacity);
size_t formatEvent(const RingEvent& event, char* out, size_t capacity);
size_t formatMissed(uint64_t count, char* out, size_t capacity);
size_t formatRefused(const std::string& why, char* out, size_t capacity);

}  // namespace korvane::daemon
