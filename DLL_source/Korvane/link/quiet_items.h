// The items' quiet times on the library's own line (the rule is the line
// scheduler's: protocol::QuietTimes). A request that went unanswered makes
// its item quiet; the next request of that item waits on the line's turn
// until the quiet time is over before it writes (a retry of the same bytes
// goes at once), and an answer of the item that arrives while no request of
// it is on the line is dropped. Guarded by a mutex of its own, taken after
// LinkLock's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/frame_codec.h"

namespace korvane::link {

// Holding LinkLock: sleeps until a request with this header and data may
// go on the line (at most the quiet time; a dropped late answer ends it
// early).
void waitOutQuietTime(protocol::Header header, const uint8_t* data, size_t count);

// True when that request may go on the line now.
bool mayGoOnLine(protocol::Header header, const uint8_t* data, size_t count);

// Just before the request is written: a request of the item is on the line.
void wentOnLine(protocol::Header header, const uint8_t* data, size_t count);

// Its write failed: it never was on the line.
void notOnLine();

// The request's thread, holding LinkLock, after its answer's time ran out.
void noteUnanswered();

// The receive thread, for an answer of the item: false when it came in the
// item's quiet time with no request of the item on the line, and is dropped.
bool takeAnswer(protocol::Header header);

// Late answers dropped since the library was loaded.
uint64_t lateAnswersDropped();

}  // namespace korvane::link
