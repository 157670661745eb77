// Routing of received frames: the link's own routes (item answers, the
// relay) and the event routes that the library's event code registers.
#pragma once

#include "protocol/routes.h"

namespace korvane::link {

// The receive thread's router. The link registers Answer and Relay on first
// use; the event routes are registered by whoever handles events (the
// handlers run on the receive thread and must return at once).
protocol::Router& router();

// Hands one received frame to the handler it belongs to, or to none.
void dispatchFrame(const protocol::Frame& frame);

}  // namespace korvane::link
