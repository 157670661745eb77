// The same request-rate figure for a mature open-source serial protocol
// library (libmodbus, RTU), as the yardstick of the device link's.
#pragma once

#include <functional>

#include "rate.h"

namespace korvane::bench {

// Sets up a server thread on a pseudo-terminal's master and a client on its
// slave, then runs body with a request function: one-register RTU reads,
// callable from several threads at once (they take turns on the one
// connection). False when the pseudo-terminal or the connection could not be
// had; body is not run then.
bool withModbusReference(const std::function<void(const std::function<bool()>& request)>& body);

// measureRate of those reads from `callers` threads.
bool measureModbusReference(int requests, int callers, RateResult* result);

}  // namespace korvane::bench
