/*
 * Builds frames for the serial line and undoes their byte stuffing. encode and encodeFrame first
 * work out the exact stuffed size, so they can refuse before touching out, and then write marker,
 * stuffed bytes, marker. encodeInner writes plain bytes and leaves the stuffing to the outer
 * frame. The CRC is taken over unstuffed bytes, so a receiver must destuff before checking it.
 */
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

// Takes the high nibble first, then the low one. From 0, byte 0x10 gives 0x5A after its high
// nibble, then 0xA0 ^ kNibbleTable[5] = 0xC8.
uint8_t crcStep(uint8_t crc, uint8_t b) {
    crc = static_cast<uint8_t>(crc << 4) ^ kNibbleTable[(crc >> 4) ^ (b >> 4)];
    return static_cast<uint8_t>(crc << 4) ^ kNibbleTable[(crc >> 4) ^ (b & 0x0F)];
}

// Gives the same result as crc8 over header and data laid end to end, which is how the decoder
// checks it.
uint8_t crcOf(Header header, const uint8_t* data, size_t count) {
    uint8_t crc = crcStep(crcStep(crcStep(0, header.device), header.command), header.address);
    for (size_t i = 0; i < count; ++i) crc = crcStep(crc, data[i]);
    return crc;
}

size_t stuffedLength(const uint8_t* bytes, size_t count) {
    size_t n = count;
    for (size_t i = 0; i < count; ++i) n += needsEscape(bytes[i]) ? 1 : 0;
    return n;
}

size_t putStuffed(uint8_t* out, uint8_t b) {
    if (!needsEscape(b)) {
        out[0] = b;
        return 1;
    }
    out[0] = kEscape;
    out[1] = static_cast<uint8_t>(b - kEscape);
    return 2;
}
}  // namespace

uint8_t crc8(const uint8_t* bytes, size_t count) {
    uint8_t crc = 0;
    for (size_t i = 0; i < count; ++i) crc = crcStep(crc, bytes[i]);
    return crc;
}

size_t encode(uint8_t* out, size_t capacity, Header header, const uint8_t* data, size_t count) {
    const uint8_t head[3] = {header.device, header.command, header.address};
    const uint8_t crc = crcOf(header, data, count);
    // The CRC can itself fall in F0..F3, so it is measured like the rest. One data byte F1 with no
    // other escapes needs 3 + 2 + 1 + 2 = 8 bytes.
    const size_t needed = stuffedLength(head, 3) + stuffedLength(data, count) + stuffedLength(&crc, 1) + 2;
    if (capacity < needed) return 0;
    size_t n = 0;
    out[n++] = kStartMarker;
    for (uint8_t b : head) n += putStuffed(out + n, b);
    for (size_t i = 0; i < count; ++i) n += putStuffed(out + n, data[i]);
    n += putStuffed(out + n, crc);
    out[n++] = kEndMarker;
    return n;
}

size_t encodeInner(uint8_t* out, size_t capacity, Header header, const uint8_t* data, size_t count) {
    // Testing for 6 first keeps capacity - 6 from wrapping around to a huge unsigned number.
    if (capacity < 6 || count > capacity - 6) return 0;
    out[0] = kStartMarker;
    out[1] = header.device;
    out[2] = header.command;
    out[3] = header.address;
    for (size_t i = 0; i < count; ++i) out[4 + i] = data[i];
    out[4 + count] = crcOf(header, data, count);
    out[5 + count] = kEndMarker;
    return count + 6;
}

size_t encodeFrame(uint8_t* out, size_t capacity, const uint8_t* input, size_t count) {
    if (capacity < stuffedLength(input, count) + 2) return 0;
    size_t n = 0;
    out[n++] = kStartMarker;
    for (size_t i = 0; i < count; ++i) n += putStuffed(out + n, input[i]);
    out[n++] = kEndMarker;
    return n;
}

// The result has 16 bits, so it is exact only for stuffed lengths up to 65535.
uint16_t escapedLength(const uint8_t* bytes, size_t count) {
    return static_cast<uint16_t>(stuffedLength(bytes, count));
}

long destuffFrame(uint8_t* out, const uint8_t* raw, size_t count) {
    long n = 0;
    for (size_t i = 0; i < count; ++i) {
        if (raw[i] != kEscape) {
            out[n++] = raw[i];
            continue;
        }
        // A lone escape before the end marker is as invalid as a bad one.
        if (i + 1 >= count || raw[i + 1] > 0x03) return -1;
        // Steps over the second byte of the pair as well: F0 01 41 becomes F1 41. Output therefore
        // never outgrows input, but out may be partly written when a later escape returns -1.
        out[n++] = static_cast<uint8_t>(kEscape + raw[++i]);
    }
    return n;
}

}  // namespace korvane::protocol
