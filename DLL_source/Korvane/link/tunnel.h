// The relay to the external battery pack: an inner frame travels inside a
// relay frame (device 0x80, command 0x06) to the board's MCU, which passes it
// on and relays the pack's answer back the same way.
#pragma once

#include <cstdint>

#include "protocol/limits.h"

namespace korvane::link {

inline constexpr uint32_t kRelayTimeoutMs = protocol::kRelayTimeoutMs;

// Sends innerFrame through the relay and waits up to 2000 ms. On 1, answer
// holds the inner answer frame (F1 ... crc F2, CRC checked) and *length its
// length; *length is the answer buffer's capacity on the way in.
int tunnelTransaction(const uint8_t* innerFrame, int innerLength, uint8_t* answer, int* length);

}  // namespace korvane::link
