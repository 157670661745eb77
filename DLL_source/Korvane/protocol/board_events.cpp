/*
 * Turns a decoded frame into a board event and maps event kinds to their names and back. eventOf
 * lets routeOf classify the frame, then checks its data and stores a kind with one value. The name
 * table is indexed by the enum's number, so both lookups depend on the two staying in the same
 * order.
 */
#include "protocol/board_events.h"

#include <cstring>

#include "protocol/routes.h"

namespace korvane::protocol {

namespace {
constexpr uint8_t kSleepKey = 0x81;

// By kind, in the enum's order.
constexpr const char* kNames[] = {"sleep-key", "system-alarm", "battery", "pack-alarm", "poe-port-change"};
// Catches a missing or surplus name, but not two names swapped.
static_assert(sizeof kNames / sizeof kNames[0] == static_cast<size_t>(EventKind::Count));
}  // namespace

// *event is written only when the result is true. A data byte widens to 0..255, so it cannot be
// mistaken for the -1 of a kind without a value.
bool eventOf(const Frame& frame, BoardEvent* event) {
    switch (routeOf(frame)) {
        case Route::KeyEvent:
            if (frame.count != 1 || frame.data[0] != kSleepKey) return false;
            *event = {EventKind::SleepKey, -1};
            return true;
        case Route::SystemAlarm:
            if (frame.count != 1) return false;
            *event = {EventKind::SystemAlarm, frame.data[0]};
            return true;
        case Route::BatteryEvent:
            if (frame.count != 1) return false;
            *event = {EventKind::Battery, frame.data[0]};
            return true;
        case Route::PackAlarm:  // its value follows the inner header
            *event = {EventKind::PackAlarm, frame.data[5]};
            return true;
        case Route::PortChange:
            if (frame.count != 1) return false;
            *event = {EventKind::PortChange, frame.data[0]};
            return true;
        default:
            return false;
    }
}

const char* eventName(EventKind kind) {
    const size_t i = static_cast<size_t>(kind);
    return i < static_cast<size_t>(EventKind::Count) ? kNames[i] : "?";
}

// The match is exact and case-sensitive: "battery" stops at index 2, EventKind::Battery. Without a
// match *kind keeps its old value.
bool eventKindOf(const char* name, EventKind* kind) {
    for (size_t i = 0; i < static_cast<size_t>(EventKind::Count); ++i) {
        if (std::strcmp(name, kNames[i]) == 0) {
            *kind = static_cast<EventKind>(i);
            return true;
        }
    }
    return false;
}

}  // namespace korvane::protocol
