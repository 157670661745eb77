// The board's events: `korvane watch` prints them, `korvane publish` sends
// them to a broker.
#pragma once

#include <deque>
#include <string>

#include <nlohmann/json.hpp>

#include "commands.h"

namespace korvane::tool {

struct Event {
    std::string time;  // when it reached this program
    std::string kind;  // "sleep-key", "system-alarm", "battery", "pack-alarm", "poe-port-change"
    int value = -1;    // -1: the event has none
};

// Registers the library's event callbacks (after Connect): each event is
// queued with its time, and notify, when not null, is called after it on
// the library's thread.
void listenToEvents(void (*notify)() = nullptr);
// Unregisters them.
void stopListening();
// The events queued since the last call, in the order they arrived.
std::deque<Event> takeEvents();

// An event as `korvane watch --json` prints it.
nlohmann::json eventJson(const Event& event);

// Connects, prints every event until SIGINT or SIGTERM, disconnects. With
// options.suspendOnSleepKey the sleep key also asks the login manager to
// suspend this PC.
int watchEvents(Context& context);

}  // namespace korvane::tool
