/*
 * Pins the frame codec to known bytes: the CRC-8, the stuffing between a payload and its wire
 * frame in both directions, and the unstuffed inner frames that a relay payload carries. The CRC
 * is checked against fixed values and a slow reference, because the encoding cases take the last
 * byte of their payload as the CRC that must come out. Buffers cut too short then show that an
 * encoder returns 0 rather than a partial length.
 */
#include "protocol/frame_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "testing/line_fixture.h"

namespace korvane::protocol {
namespace {

using Bytes = std::vector<uint8_t>;
using korvane::testing::hex;

// The bitwise definition, to check the nibble table against.
uint8_t bitwiseCrc(const Bytes& bytes) {
    uint8_t crc = 0;
    for (uint8_t b : bytes) {
        crc ^= b;
        // The CRC starts at 0 and shifts out its top bit first. For 00 02 01, the byte 02 reaches
        // 80 after six steps, 5A after the seventh and B4 after the eighth; 01 turns that into B5,
        // and eight more steps end at AC, as the table below expects.
        for (int i = 0; i < 8; ++i) crc = (crc & 0x80) ? static_cast<uint8_t>((crc << 1) ^ 0x5A) : static_cast<uint8_t>(crc << 1);
    }
    return crc;
}

TEST(Crc8, CheckValues) {
    struct Case { Bytes input; uint8_t crc; } cases[] = {
        {{}, 0x00},
        {hex("00 02 01"), 0xAC},
        {Bytes{'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0xC6},
        {Bytes{'a', 'b', 'c'}, 0xDE},
        {hex("00 02 01 05"), 0x32},
        {hex("00 02 0B 7E 00"), 0xF6},
        {hex("0B 04 01 01"), 0xE2},
        {hex("00 03 0A"), 0xF0},
        {hex("80 06 01 08 00 F1 00 02 01 AC F2"), 0xFC},
    };
    for (const Case& c : cases) EXPECT_EQ(crc8(c.input.data(), c.input.size()), c.crc);
}

TEST(Crc8, NibbleTableAgreesWithTheBitwiseRule) {
    // The fixed seed gives the same 500 inputs on each run, so a mismatch can be repeated. Lengths
    // run from 0 to 39 bytes.
    std::mt19937 rng(7);
    for (int n = 0; n < 500; ++n) {
        Bytes b(rng() % 40);
        for (auto& x : b) x = static_cast<uint8_t>(rng());
        ASSERT_EQ(crc8(b.data(), b.size()), bitwiseCrc(b));
    }
}

// The wire frame of a payload (header, data, CRC), encoded from its header
// and data: the CRC must come out as the case gives it.
Bytes encoded(const Bytes& payloadWithCrc) {
    const Header header{payloadWithCrc[0], payloadWithCrc[1], payloadWithCrc[2]};
    // Three header bytes and the CRC are not data. The payload needs at least 4 bytes, or this
    // unsigned count would wrap.
    const size_t count = payloadWithCrc.size() - 4;
    Bytes out(wireCapacity(count));
    out.resize(encode(out.data(), out.size(), header, payloadWithCrc.data() + 3, count));
    return out;
}

TEST(Encode, WorkedExamples) {
    // The CRC is computed before stuffing. In the last row the F1 and F2 of the inner frame become
    // F0 01 and F0 02, so the wire still shows one bare start and one bare end marker.
    struct Case { const char* payload; const char* wire; } cases[] = {
        {"00 02 01 AC", "F1 00 02 01 AC F2"},
        {"00 02 01 05 32", "F1 00 02 01 05 32 F2"},
        {"00 02 0B F1 04 EA", "F1 00 02 0B F0 01 04 EA F2"},
        {"00 03 0A F0", "F1 00 03 0A F0 00 F2"},
        {"00 03 19 02 F2", "F1 00 03 19 02 F0 02 F2"},  // an escaped CRC byte
        {"0B 04 01 01 E2", "F1 0B 04 01 01 E2 F2"},
        {"F0 F1 F2 F3 4C", "F1 F0 00 F0 01 F0 02 F0 03 4C F2"},
        {"80 06 01 08 00 F1 00 02 01 AC F2 FC", "F1 80 06 01 08 00 F0 01 00 02 01 AC F0 02 FC F2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        EXPECT_EQ(encoded(hex(c.payload)), hex(c.wire));
    }
}

TEST(Encode, WireCapacityHoldsTheWorstCaseAndOneByteLessWritesNothing) {
    // Header and data all escaped (their CRC, B2, is not).
    const Header header{0xF3, 0xF3, 0xF3};
    const Bytes data(10, 0xF0);
    Bytes out(wireCapacity(data.size()) + 4, 0xAA);
    const size_t n = encode(out.data(), out.size(), header, data.data(), data.size());
    // 13 escaped bytes take 26, the CRC 1 and the markers 2, which makes 29; the next call offers
    // 28 and must be refused.
    EXPECT_EQ(n, 2 * (3 + data.size()) + 1 + 2);
    EXPECT_EQ(out[n - 2], 0xB2);
    EXPECT_LE(n, wireCapacity(data.size()));
    EXPECT_EQ(encode(out.data(), n - 1, header, data.data(), data.size()), 0u);
    Bytes small(8, 0xAA);
    EXPECT_EQ(encode(small.data(), small.size(), header, data.data(), data.size()), 0u);
    EXPECT_EQ(small, Bytes(8, 0xAA));
}

TEST(EncodeFrame, AllEscapesDoubleTheLengthAndTooSmallABufferWritesNothing) {
    const Bytes escapes(10, 0xF0);
    Bytes out(2 * escapes.size() + 2);
    EXPECT_EQ(encodeFrame(out.data(), out.size(), escapes.data(), escapes.size()), 2 * escapes.size() + 2);
    uint8_t small[8];
    std::memset(small, 0xAA, sizeof small);
    EXPECT_EQ(encodeFrame(small, sizeof small, escapes.data(), escapes.size()), 0u);
    EXPECT_EQ(small[0], 0xAA);
}

TEST(DestuffFrame, EscapePairsAndInvalidEscapes) {
    struct Case { const char* raw; long length; const char* decoded; } cases[] = {
        {"F0 00 F0 01 F0 02 F0 03", 4, "F0 F1 F2 F3"},
        {"00 02 0B F0 01 04 EA", 6, "00 02 0B F1 04 EA"},
        {"00 F0 04", -1, ""},
        {"00 F0 F0", -1, ""},
        {"00 02 F0", -1, ""},  // a lone escape before the end marker
        {"", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        const Bytes raw = hex(c.raw);
        // destuffFrame is told no output size, so the caller must provide the room. The input's
        // length is enough, as a pair shrinks to one byte.
        Bytes out(raw.size() + 1);
        const long n = destuffFrame(out.data(), raw.data(), raw.size());
        ASSERT_EQ(n, c.length);
        if (n >= 0) {
            EXPECT_EQ(Bytes(out.begin(), out.begin() + n), hex(c.decoded));
        }
    }
}

TEST(InnerFrame, KeptVerbatimAndItsEscapedLengthCountsMarkersTwice) {
    Bytes out(16);
    out.resize(encodeInner(out.data(), out.size(), {0x00, 0x02, 0x01}, nullptr, 0));
    EXPECT_EQ(out, hex("F1 00 02 01 AC F2"));
    const Bytes withData = hex("F1");
    Bytes inner(16);
    inner.resize(encodeInner(inner.data(), inner.size(), {0x0A, 0x03, 0x05}, withData.data(), withData.size()));
    EXPECT_EQ(inner.size(), 7u);
    EXPECT_EQ(inner[4], 0xF1);  // not stuffed: the outer frame's stuffing protects it
    // Six bytes, with F1 and F2 counted twice, give 8. The frame below has a third marker value
    // among its data, hence 9.
    EXPECT_EQ(escapedLength(out.data(), out.size()), 8);
    const Bytes withEnd = hex("F1 00 02 F2 01 F2");
    EXPECT_EQ(escapedLength(withEnd.data(), withEnd.size()), 9);
    uint8_t small[5];
    EXPECT_EQ(encodeInner(small, sizeof small, {0x00, 0x02, 0x01}, nullptr, 0), 0u);
}

}  // namespace
}  // namespace korvane::protocol
