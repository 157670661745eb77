// `korvane publish`: the board's values and events to an MQTT broker.
//
//   PREFIX/availability   "online" (retained) once connected; "offline" as
//                         the broker's last will, and when the publisher stops
//   PREFIX/values         `korvane status --json` (retained), every interval
//                         and at once when a value changes
//   PREFIX/events         each event as `korvane watch --json` prints it, with
//                         "sequence" (and "dropped"), QoS 1, in arrival order
//
// Nothing the broker sends reaches the board: the publisher subscribes to
// nothing and sets nothing.
#pragma once

#include "commands.h"

namespace korvane::tool {

// Checks context.options.publish (a usage error: exit 2), connects to the
// board, publishes until SIGINT or SIGTERM. Exit 3 when the board or the
// broker cannot be used.
int publishToBroker(Context& context);

}  // namespace korvane::tool
