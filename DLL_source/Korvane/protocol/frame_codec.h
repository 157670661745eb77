// The frame format on the serial line.
//
//   F1 | stuffed( device command address data... crc ) | F2
//
// Inside the stuffed part every byte F0..F3 is sent as F0 followed by the
// byte minus F0, so the markers never occur inside a frame. The CRC is CRC-8
// with polynomial 0x5A (MSB first, initial value 0, no reflection, no XOR).
// Frames relayed to the battery pack carry an inner frame, F1 payload crc F2,
// which is not stuffed itself: the outer frame's stuffing protects it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvane::protocol {

inline constexpr uint8_t kStartMarker = 0xF1;
inline constexpr uint8_t kEndMarker = 0xF2;
inline constexpr uint8_t kEscape = 0xF0;

uint8_t Crc8(const uint8_t* bytes, size_t count);

// Writes the wire frame of input (payload followed by its CRC byte) into out
// and returns its length; returns 0, writing nothing, when it would not fit.
size_t EncodeFrame(uint8_t* out, size_t capacity, const uint8_t* input, size_t count);

// Writes F1, the input unchanged, F2 (an inner frame); returns count + 2, or 0
// when it would not fit.
size_t WrapInnerFrame(uint8_t* out, size_t capacity, const uint8_t* input, size_t count);

// How many bytes the input occupies once stuffed (markers not counted).
uint16_t EscapedLength(const uint8_t* bytes, size_t count);

// Undoes the stuffing of the bytes between the markers. Returns the decoded
// length, or -1 for an invalid escape (F0 followed by anything but 00..03, or
// F0 as the last byte). out must hold count bytes.
long DestuffFrame(uint8_t* out, const uint8_t* raw, size_t count);

}  // namespace korvane::protocol
