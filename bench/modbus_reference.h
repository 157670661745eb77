// The same request-rate figure for a mature open-source serial protocol
// library (libmodbus, RTU), as the yardstick of the device link's.
#pragma once

#include "rate.h"

namespace korvane::bench {

// One-register RTU reads against a server thread on a pseudo-terminal's
// master, from `callers` threads sharing one connection. False when the
// pseudo-terminal or the connection could not be had.
bool measureModbusReference(int requests, int callers, RateResult* result);

}  // namespace korvane::bench
