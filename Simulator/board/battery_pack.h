// The external battery pack behind the MCU's relay.
//
// The host sends 80 06 01 <escaped length, 16 bits, low byte first> followed
// by an inner frame F1 <payload> <crc> F2 (not stuffed itself); the relay
// answers 80 06 01 <inner length> F1 <answer payload> <crc> F2. The pack's own
// alarms come back the same way, unasked.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "board/board_state.h"
#include "board/frame.h"

namespace korvane::sim {

inline constexpr uint8_t kRelayDevice = 0x80;
inline constexpr uint8_t kRelayCommand = 0x06;

// F1, the payload, its CRC byte, F2.
std::vector<uint8_t> innerFrame(const std::vector<uint8_t>& payload);

// A relay frame of the board carrying an inner frame (or any bytes) to the host.
Frame relayFrame(const std::vector<uint8_t>& inner);

// The inner payload (without its CRC byte) of a relay request of the host,
// or false when the request is malformed: another address, a length field
// that does not match, missing markers or a wrong inner CRC.
bool decodeRelayRequest(const Frame& request, std::vector<uint8_t>* innerPayload);

// The pack's delay time now, in seconds: the length of its setting less the
// time since it was made, never below 0.
int16_t packDelayTimeNow(const PackState& pack, std::chrono::steady_clock::time_point now);

}  // namespace korvane::sim
