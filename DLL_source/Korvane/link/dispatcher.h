// Routing of received frames by device, command and address byte.
#pragma once

#include <cstdint>

namespace korvane::link {

// Hands one received payload to the handler it belongs to, or to none.
// Runs on ReaderThread; every handler returns at once and never waits.
void DispatchFrame(uint8_t device, uint8_t command, uint8_t address, const uint8_t* data, int count);

// Completes an item's slot by the item's answer rule (the common get and set
// answer handlers).
void CompleteItem(uint8_t device, uint8_t command, uint8_t address, const uint8_t* data, int count);

}  // namespace korvane::link
