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

uint8_t crc8(const uint8_t* bytes, size_t count);

// The header of a frame: which device, which command, which address.
struct Header {
    uint8_t device;
    uint8_t command;
    uint8_t address;
};

// Room for the wire frame of count data bytes, whatever they hold: the
// header, the data and the CRC all stuffed, and the markers.
constexpr size_t wireCapacity(size_t count) { return 2 * (3 + count + 1) + 2; }

// The one way to make a frame for the line: writes header, data and their
// CRC, stuffed, between the markers into out and returns its length; returns
// 0, writing nothing, when it would not fit.
size_t encode(uint8_t* out, size_t capacity, Header header, const uint8_t* data, size_t count);

// The inner frame of a battery-pack request, which the relay carries as its
// data: F1, header, data and their CRC unstuffed, F2. Returns its length
// (count + 6), or 0, writing nothing, when it would not fit.
size_t encodeInner(uint8_t* out, size_t capacity, Header header, const uint8_t* data, size_t count);

// Stuffs input (a payload followed by a CRC byte, taken as it is) between the
// markers; returns the length, or 0, writing nothing, when it would not fit.
// Frames for the line come from encode; this one is for a frame that must
// carry a wrong CRC (the simulated board's broken answers).
size_t encodeFrame(uint8_t* out, size_t capacity, const uint8_t* input, size_t count);

// How many bytes the input occupies once stuffed (markers not counted).
uint16_t escapedLength(const uint8_t* bytes, size_t count);

// Undoes the stuffing of the bytes between the markers. Returns the decoded
// length, or -1 for an invalid escape (F0 followed by anything but 00..03, or
// F0 as the last byte). out must hold count bytes.
long destuffFrame(uint8_t* out, const uint8_t* raw, size_t count);

}  // namespace korvane::protocol
