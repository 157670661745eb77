// Where a frame from the MCU belongs: the answer of an item, the relay
// (the battery pack's answer, or its alarm inside a relay frame), or one of
// the events the MCU sends on its own.
//
// routeOf only classifies; a Router hands each frame to the handler
// registered for its route. The library registers its answer and relay
// handlers and, through its event code, the event handlers; a program that
// only passes frames on (the line daemon) asks routeOf alone.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "protocol/frame_decoder.h"
#include "protocol/items.h"

namespace korvane::protocol {

enum class Route : uint8_t {
    None,          // nobody's: an unknown event, an item nobody asks for, a broken pack alarm
    Answer,        // the answer of an item (itemOf tells which)
    Relay,         // a relayed answer of the battery pack
    PackAlarm,     // the battery pack's alarm inside a relay frame (value: data[5])
    KeyEvent,      // a key on the board (value: data[0])
    SystemAlarm,
    BatteryEvent,
    PortChange,    // a PoE port changed; the MCU wants it acknowledged
    Count
};

Route routeOf(const Frame& frame);

// The item row of an answer, or null.
const ItemRow* itemOf(const Frame& frame);

// The acknowledgement of a PoE port change: the event frame sent back with
// the value 01, as the payload without its CRC. No answer follows it.
inline constexpr uint8_t kPortChangeAcknowledgement[] = {device::kPoe, command::kEvent, 0x01, 0x01};

class Router {
public:
    using Handler = void (*)(const Frame& frame);

    // Registers the handler of a route (null: none). Safe while frames are
    // dispatched on another thread: a frame meets either handler.
    void on(Route route, Handler handler);

    // Hands the frame to its route's handler; false when it has none.
    bool dispatch(const Frame& frame) const;

private:
    std::atomic<Handler> handlers_[static_cast<size_t>(Route::Count)] = {};
};

}  // namespace korvane::protocol
