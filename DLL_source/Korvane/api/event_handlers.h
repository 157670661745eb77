// The events the MCU sends on its own: their handlers hand the host's
// callbacks to the library's event threads.
#pragma once

namespace korvane::api {

// Registers the handlers of the MCU's events with the receive thread's
// router; Connect does it before it opens the line.
void InstallEventRoutes();

}  // namespace korvane::api
