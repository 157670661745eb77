// When a client's connection is closed for its silence: a frame begun and
// not finished in time, or neither a byte sent nor a byte read for the idle
// time-out. A client that only listens for events reads them (and its
// greeting), so it is never idle however long it stays silent.
#pragma once

#include <cstdint>

#include "client.h"

namespace korvane::daemon {

// The library writes each request whole, with one write: 2 s leaves room for
// any scheduling delay of a loaded machine, and is still far shorter than the
// time a half-sent frame would otherwise hold a place.
inline constexpr uint32_t kHalfFrameLimitMs = 2000;
// How often the daemon looks at what its clients left unread.
inline constexpr uint32_t kUnreadCheckMs = 1000;

// Takes how much the client has still to read (the socket's unsent and
// unread bytes) and returns why it is to be closed now, or null.
const char* timedOut(Client& client, uint64_t nowMs, uint64_t idleLimitMs);

// The next moment timedOut may have something to say of this client.
uint64_t nextTimeOutMs(const Client& client, uint64_t nowMs, uint64_t idleLimitMs);

}  // namespace korvane::daemon
