// G-sensor register access: reads and writes on the wire, the bounds of
// register and count, answers shorter or longer than asked for (up to what
// the receiver takes), and the simulated sensor's registers and axis data.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "api/tests/wire_case.h"

namespace korvane::testing {
namespace {

using GsensorTest = WireTest;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kFill = 0xAA;   // what the caller's buffer held before
constexpr size_t kBufferSize = 160;

std::string values(int count, int first = 1) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += ' ';
        text += std::to_string((first + i) % 100);  // decimal digits read as hex
    }
    return text;
}

TEST_F(GsensorTest, ReadsGoOutAndTheValuesLandInTheBuffer) {
    const std::string elevenValues = "00" + values(11);
    const std::string sixValues = "00" + values(6);
    struct Case {
        const char* name;
        int first, count;
        const char* request;
        Scripted answer;
        int result;
        const char* written;  // the buffer from index 0; the rest keeps kFill
    } cases[] = {
        {"axis data", 50, 6, "F1 00 02 23 32 06 3A F2", answerWire("F1 00 02 23 00 04 00 FE FF 00 01 50 F2"), 1,
         "04 00 FE FF 00 01"},
        {"device id", 0, 1, "F1 00 02 23 00 01 A4 F2", answerData("00 E5"), 1, "E5"},
        {"last register, longest run", 57, 127, "f1 00 02 23 39 7f de f2", answerData("00 11 22"), 1, "11 22"},
        {"the leading byte is not handed out", 50, 2, "f1 00 02 23 32 02 08 f2", answerData("7F 01 02"), 1,
         "01 02"},
        // Fewer values than asked: only those are written.
        {"11 of 29 values", 29, 29, "f1 00 02 23 1d 1d 00 f2", answerData(elevenValues.c_str()), 1,
         "01 02 03 04 05 06 07 08 09 10 11"},
        // More values than asked: only the asked count is written.
        {"6 values for 2", 50, 2, "f1 00 02 23 32 02 08 f2", answerData(sixValues.c_str()), 1, "01 02"},
        {"only the leading byte", 50, 6, "F1 00 02 23 32 06 3A F2", answerData("00"), 0, ""},
        {"no data at all", 50, 6, "F1 00 02 23 32 06 3A F2", answerData(""), 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        board->clearReceived();
        if (c.answer.kind == Scripted::Kind::Data) board->scriptReply(hex(c.answer.hex));
        if (c.answer.kind == Scripted::Kind::Wire) board->scriptRawReply(hex(c.answer.hex));
        Bytes buffer(kBufferSize, kFill);
        EXPECT_EQ(GetGsensorData(c.first, buffer.data(), c.count), c.result);
        EXPECT_EQ(wire(), hex(c.request));
        Bytes expected = hex(c.written);
        expected.resize(kBufferSize, kFill);
        EXPECT_EQ(buffer, expected);
    }
}

TEST_F(GsensorTest, WritesGoOutWithTheirCountAndBytes) {
    static const uint8_t kTen = 0x0A, kEscapes[] = {0xF0, 0xF1, 0xF2, 0xF3};
    run({
        {"register 45 = 0A", [](int*) { return SetGsensorData(45, &kTen, 1); }, "F1 00 03 23 2D 01 0A 60 F2",
         boardAnswers(), 1},
        // Stuffed bytes on the line; the count byte counts them once.
        {"F0..F3 go out escaped", [](int*) { return SetGsensorData(1, kEscapes, 4); },
         "f1 00 03 23 01 04 f0 00 f0 01 f0 02 f0 03 12 f2", boardAnswers(), 1},
        {"status 2 is returned", [](int*) { return SetGsensorData(45, &kTen, 1); }, "F1 00 03 23 2D 01 0A 60 F2",
         answerData("02"), 2},
        {"status 0 is returned", [](int*) { return SetGsensorData(45, &kTen, 1); }, "F1 00 03 23 2D 01 0A 60 F2",
         answerData("00"), 0},
    });

    // The longest write: 64 bytes. (The sensor itself would refuse a run past
    // register 57; the acceptance is scripted, the wire is what counts here.)
    Bytes data(64);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
    Bytes expected = hex("f1 00 03 23 01 40");
    expected.insert(expected.end(), data.begin(), data.end());
    for (uint8_t b : hex("e8 f2")) expected.push_back(b);
    board->clearReceived();
    board->scriptReply({0x01});
    EXPECT_EQ(SetGsensorData(1, data.data(), 64), 1);
    EXPECT_EQ(wire(), expected);

    // 64 bytes that all need escaping still fit the request's buffers.
    const Bytes markers(64, 0xF2);
    board->clearReceived();
    board->scriptReply({0x01});
    EXPECT_EQ(SetGsensorData(1, markers.data(), 64), 1);
    ASSERT_EQ(board->received().size(), 1u);
    Bytes sent = hex("01 40");
    sent.insert(sent.end(), markers.begin(), markers.end());
    EXPECT_EQ(board->received()[0].data, sent);
}

TEST_F(GsensorTest, RegisterAndCountOutOfRangeSendNothing) {
    static unsigned char buffer[kBufferSize];
    static const unsigned char data[65] = {};
    run({
        {"read register 58", [](int*) { return GetGsensorData(58, buffer, 1); }, nullptr, {}, -6},
        {"read register -1", [](int*) { return GetGsensorData(-1, buffer, 1); }, nullptr, {}, -6},
        {"read 128 registers", [](int*) { return GetGsensorData(29, buffer, 128); }, nullptr, {}, -6},
        {"read 0 registers", [](int*) { return GetGsensorData(29, buffer, 0); }, nullptr, {}, -6},
        // The register is checked first, then the buffer, then the count.
        {"read register 58 into null", [](int*) { return GetGsensorData(58, nullptr, 1); }, nullptr, {}, -6},
        {"read into null", [](int*) { return GetGsensorData(0, nullptr, 1); }, nullptr, {}, -13},
        {"read 0 into null", [](int*) { return GetGsensorData(0, nullptr, 0); }, nullptr, {}, -13},
        {"write register 0", [](int*) { return SetGsensorData(0, data, 1); }, nullptr, {}, -6},
        {"write register 58", [](int*) { return SetGsensorData(58, data, 1); }, nullptr, {}, -6},
        {"write 65 bytes", [](int*) { return SetGsensorData(45, data, 65); }, nullptr, {}, -6},
        {"write 0 bytes", [](int*) { return SetGsensorData(45, data, 0); }, nullptr, {}, -6},
        {"write register 0 from null", [](int*) { return SetGsensorData(0, nullptr, 1); }, nullptr, {}, -6},
        {"write from null", [](int*) { return SetGsensorData(45, nullptr, 1); }, nullptr, {}, -13},
        {"write 65 from null", [](int*) { return SetGsensorData(45, nullptr, 65); }, nullptr, {}, -13},
    });
}

TEST_F(GsensorTest, WithoutConnectionBothGiveMinusOneFirst) {
    expectNotConnected({
        [] { return GetGsensorData(99, nullptr, 0); },
        [] { return SetGsensorData(0, nullptr, 1000); },
    });
}

// However many values come, the copy stays inside the caller's buffer (sized
// exactly to its count here, so that the sanitizer sees any overrun).
TEST_F(GsensorTest, AnswersOfAnyLengthStayInsideTheBuffers) {
    struct Case {
        int valuesSent;  // after the leading byte
        int asked;
        int written;
    } cases[] = {{127, 127, 127}, {128, 127, 127}, {200, 127, 127}, {1000, 127, 127}, {1000, 5, 5},
                 {126, 127, 126}, {1, 127, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.valuesSent) + " values for " + std::to_string(c.asked));
        Bytes answer{0x00};
        for (int i = 0; i < c.valuesSent; ++i) answer.push_back(uint8_t(i % 0xE0));  // nothing to escape
        board->scriptReply(answer);
        auto buffer = std::make_unique<unsigned char[]>(size_t(c.asked));
        std::fill_n(buffer.get(), c.asked, kFill);
        ASSERT_EQ(GetGsensorData(1, buffer.get(), c.asked), 1);
        for (int i = 0; i < c.asked; ++i)
            ASSERT_EQ(buffer[size_t(i)], i < c.written ? uint8_t(i % 0xE0) : kFill) << "index " << i;
    }
}

TEST_F(GsensorTest, TheSensorKeepsItsRegisters) {
    unsigned char id = 0;
    ASSERT_EQ(GetGsensorData(0, &id, 1), 1);
    EXPECT_EQ(id, 0xE5);

    const unsigned char offsets[] = {0x05, 0xFB, 0x10};
    ASSERT_EQ(SetGsensorData(30, offsets, 3), 1);
    const unsigned char powerControl = 0x08;
    ASSERT_EQ(SetGsensorData(45, &powerControl, 1), 1);

    // One read covers registers 29 to 57.
    Bytes block(29, kFill);
    ASSERT_EQ(GetGsensorData(29, block.data(), 29), 1);
    EXPECT_EQ(Bytes(block.begin() + 1, block.begin() + 4), Bytes(offsets, offsets + 3));
    EXPECT_EQ(block[45 - 29], powerControl);

    // The run may not leave the sensor's registers: refused whole.
    const unsigned char two[] = {0x77, 0x77};
    EXPECT_EQ(SetGsensorData(57, two, 2), 0);
    EXPECT_EQ(board->withState([](sim::BoardState& s) { return s.gsensor.registers[57]; }), 0x00);

    // Registers past the last read as 0.
    Bytes tail(4, kFill);
    board->withState([](sim::BoardState& s) { s.gsensor.registers[56] = 0x9A; s.gsensor.registers[57] = 0x9B; });
    ASSERT_EQ(GetGsensorData(56, tail.data(), 4), 1);
    EXPECT_EQ(tail, (Bytes{0x9A, 0x9B, 0x00, 0x00}));
}

TEST_F(GsensorTest, TheAxisDataAreTheRestingVectorInLittleEndianCounts) {
    board->withState([](sim::BoardState& s) {
        s.gsensor.noise = 0;
        s.gsensor.rest[0] = 10;
        s.gsensor.rest[1] = -20;
        s.gsensor.rest[2] = 250;
    });
    Bytes axes(6, kFill);
    ASSERT_EQ(GetGsensorData(50, axes.data(), 6), 1);
    EXPECT_EQ(axes, hex("0A 00 EC FF FA 00"));
}

TEST_F(GsensorTest, AtRestTheAxesStayNearZeroZeroOneGAndJitter) {
    std::set<Bytes> seen;
    for (int i = 0; i < 20 && seen.size() < 3; ++i) {
        Bytes axes(6);
        ASSERT_EQ(GetGsensorData(50, axes.data(), 6), 1);
        const int x = int16_t(axes[0] | axes[1] << 8), y = int16_t(axes[2] | axes[3] << 8),
                  z = int16_t(axes[4] | axes[5] << 8);
        EXPECT_NEAR(x, 0, 2);
        EXPECT_NEAR(y, 0, 2);
        EXPECT_NEAR(z, 256, 2);
        seen.insert(axes);
        std::this_thread::sleep_for(std::chrono::milliseconds(25));  // a new sample each time
    }
    EXPECT_GE(seen.size(), 3u) << "the axis data do not change over time";
}

}  // namespace
}  // namespace korvane::testing
