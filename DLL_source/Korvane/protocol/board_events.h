// What an event frame of the MCU's says, as the callbacks hand it on: its
// kind and its one value. The library's callbacks and the daemon's event
// ring read event frames by the same rules.
#pragma once

#include <cstdint>

#include "protocol/frame_decoder.h"

namespace korvane::protocol {

enum class EventKind : uint8_t {
    SleepKey,     // the sleep key (no value; other keys are not reported)
    SystemAlarm,  // value: the alarm bits
    Battery,      // value: the battery's state byte
    PackAlarm,    // value: the battery pack's alarm bits
    PortChange,   // value: the PoE ports' state byte
    Count
};

struct BoardEvent {
    EventKind kind;
    int value;  // -1: the kind has none
};

// False for a frame that is no event a callback reports (an answer, another
// key, an event of the wrong length).
bool eventOf(const Frame& frame, BoardEvent* event);

// The kind's name: "sleep-key", "system-alarm", "battery", "pack-alarm",
// "poe-port-change".
const char* eventName(EventKind kind);
// The kind of a name, false for any other name.
bool eventKindOf(const char* name, EventKind* kind);

}  // namespace korvane::protocol
