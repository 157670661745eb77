#include "protocol/frame_codec.h"

namespace korvane::protocol {

namespace {
// The CRC register after shifting v*16 through four steps of the bitwise rule,
// so the CRC can be taken a nibble at a time.
constexpr uint8_t kNibbleTable[16] = {
    0x00, 0x5A, 0xB4, 0xEE, 0x32, 0x68, 0x86, 0xDC,
    0x64, 0x3E, 0xD0, 0x8A, 0x56, 0x0C, 0xE2, 0xB8,
};

constexpr bool needsEscape(uint8_t b) { return b >= 0xF0 && b <= 0xF3; }
}  // namespace

uint8_t Crc8(const uint8_t* bytes, size_t count) {
    uint8_t crc = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t b = bytes[i];
        crc = static_cast<uint8_t>(crc << 4) ^ kNibbleTable[(crc >> 4) ^ (b >> 4)];
        crc = static_cast<uint8_t>(crc << 4) ^ kNibbleTable[(crc >> 4) ^ (b & 0x0F)];
    }
    return crc;
}

size_t EncodeFrame(uint8_t* out, size_t capacity, const uint8_t* input, size_t count) {
    if (capacity < size_t{EscapedLength(input, count)} + 2) return 0;
    size_t n = 0;
    out[n++] = kStartMarker;
    for (size_t i = 0; i < count; ++i) {
        if (needsEscape(input[i])) {
            out[n++] = kEscape;
            out[n++] = static_cast<uint8_t>(input[i] - kEscape);
        } else {
            out[n++] = input[i];
        }
    }
    out[n++] = kEndMarker;
    return n;
}

size_t WrapInnerFrame(uint8_t* out, size_t capacity, const uint8_t* input, size_t count) {
    if (capacity < count + 2) return 0;
    out[0] = kStartMarker;
    for (size_t i = 0; i < count; ++i) out[i + 1] = input[i];
    out[count + 1] = kEndMarker;
    return count + 2;
}

uint16_t EscapedLength(const uint8_t* bytes, size_t count) {
    size_t n = count;
    for (size_t i = 0; i < count; ++i) n += needsEscape(bytes[i]) ? 1 : 0;
    return static_cast<uint16_t>(n);
}

long DestuffFrame(uint8_t* out, const uint8_t* raw, size_t count) {
    long n = 0;
    for (size_t i = 0; i < count; ++i) {
        if (raw[i] != kEscape) {
            out[n++] = raw[i];
            continue;
        }
        // A lone escape before the end marker is as invalid as a bad one.
        if (i + 1 >= count || raw[i + 1] > 0x03) return -1;
        out[n++] = static_cast<uint8_t>(kEscape + raw[++i]);
    }
    return n;
}

}  // namespace korvane::protocol
