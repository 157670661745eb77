// The "Battery" page of a session as its tests reach it: the inner requests
// that reached the battery pack, scripted answers of the pack, and the tab.
#pragma once

#include <cstdint>
#include <vector>

#include "board/frame.h"
#include "support/utility_session.h"

namespace korvane::utility::testing {

inline constexpr int kBatteryPage = 4;
inline constexpr uint8_t kPackMcu = 0x00, kSmartBattery = 0x0A;

// An inner frame of the pack: (device, command, address, data).
sim::Frame packFrame(uint8_t device, uint8_t command, uint8_t address, std::vector<uint8_t> data = {});

// The pack's requests among what the board received since the last clear:
// the inner frames of the relay requests, in order.
std::vector<sim::Frame> packRequests(const UtilitySession& session);

// The relay's data bytes for the pack's answer to a set command with this
// status byte (for Board::scriptReply).
std::vector<uint8_t> packSetAnswer(uint8_t device, uint8_t address, uint8_t status);

// Starts the program and selects the "Battery" tab, which probes the pack
// at once, while page 1 is still reading the board's own values.
void openBatteryPage(UtilitySession& session);

}  // namespace korvane::utility::testing
