// What a frame is about, in a technician's words: "get supply voltage",
// "event key", "relay: pack get MCU version".
#pragma once

#include <string>

#include "board/frame.h"

namespace korvane::sim::tool {

// The item's name with the kind of frame; "" for an item nobody knows.
// fromHost: the host sent it (an event frame from the host acknowledges).
std::string itemName(const Frame& frame, bool fromHost);

}  // namespace korvane::sim::tool
