// What the simulated board knows: one struct per family of items, with the
// values a freshly started board reports. Families read and change it in
// their handlers; tests and the simulator's console change it directly
// (always through Board::withState, which holds the board's lock).
#pragma once

#include <cstdint>

namespace korvane::sim {

// Versions and the vehicle supply.
struct SystemState {
    uint8_t mcuVersion = 7;
    uint8_t hwVersion = 2;
    uint8_t dtpVersion = 1;
    uint8_t blVersion = 3;
    uint8_t ignition = 1;          // on
    uint16_t supplyDeciVolts = 126;  // 12.6 V
    int8_t temperature = 38;       // degrees Celsius
    uint8_t powerType = 0;         // 9~36 V
    uint16_t inputFrequency = 500;  // Hz
};

struct BoardState {
    SystemState system;
};

}  // namespace korvane::sim
