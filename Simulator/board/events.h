// Events the simulated board raises on its own: the frames the MCU sends
// without being asked. Each goes out after delayMs.
#pragma once

#include <cstdint>

namespace korvane::sim {

class Board;

// A key event (00 04 01); the host reports only the sleep key, 0x81.
void raiseKey(Board& board, uint8_t code, uint32_t delayMs = 0);
// The system alarm bits (00 04 03).
void raiseSystemAlarm(Board& board, uint8_t bits, uint32_t delayMs = 0);
// The board's battery event (0A 04 01).
void raiseBattery(Board& board, uint8_t value, uint32_t delayMs = 0);
// A PoE port change (0B 04 01). The board then expects the host's
// acknowledgement 0B 04 01 01 and counts it in EventState.
void raisePortChange(Board& board, uint8_t value, uint32_t delayMs = 0);
// An alarm of the battery pack, relayed: 80 06 with the inner frame
// F1 0A 04 01 bits crc F2. An absent pack reports nothing (returns false).
bool raisePackAlarm(Board& board, uint8_t bits, uint32_t delayMs = 0);

}  // namespace korvane::sim
