// `korvane publish`: the board's values and events to an MQTT broker.
//
//   PREFIX/availability   "online" (retained) once connected while the board
//                         answers, "board-lost" while it does not; "offline"
//                         as the broker's last will, and when the publisher
//                         stops
//   PREFIX/values         `korvane status --json` with "time", "schema" and
//                         "units" (retained), every interval and at once when
//                         a value changes; never a read in which all failed
//   PREFIX/events         each event as `korvane watch --json` prints it, with
//                         "sequence" and "epoch" (and "dropped"), QoS 1, in
//                         arrival order, from the journal (publish_queue.h)
//   PREFIX/set            with --allow-set: commands (publish_commands.h),
//   PREFIX/set/result     and their answers
//
// One loop does it all without blocking: the broker's socket, the events
// and the values (read on a thread of their own) wake it.
#pragma once

#include "commands.h"

namespace korvane::tool {

// Checks context.options.publish (a usage error: exit 2), connects to the
// board, publishes until SIGINT or SIGTERM. Exit 3 when the board or the
// broker cannot be used.
int publishToBroker(Context& context);

}  // namespace korvane::tool
