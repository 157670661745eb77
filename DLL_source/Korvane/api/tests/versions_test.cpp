// Versions and system status: the wire bytes of each request, the decoding
// of each answer, and the simulated board's values read back.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "Korvane.h"
#include "testing/board_fixture.h"

namespace korvane::testing {
namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

using VersionsTest = BoardTest;

// One export of the single out-value kind, paired with the frame it must send.
struct Query {
    const char* name;
    int (*fn)(int*);
    const char* request;  // on the wire
};

// Both the frame test and the lookup by name use this table. A name used in the cases below must
// match an entry exactly.
const Query kQueries[] = {
    {"GetMCUVersion", GetMCUVersion, "F1 00 02 01 AC F2"},
    {"GetHWVersion", GetHWVersion, "F1 00 02 02 42 F2"},
    {"GetDTPVersion", GetDTPVersion, "F1 00 02 03 18 F2"},
    {"GetBLVersion", GetBLVersion, "F1 00 02 04 C4 F2"},
    {"GetIgnitionStatus", GetIgnitionStatus, "F1 00 02 0A 26 F2"},
    {"GetSupplyVoltage", GetSupplyVoltage, "F1 00 02 0B 7C F2"},
    {"GetSystemTemperature", GetSystemTemperature, "F1 00 02 0C A0 F2"},
    {"GetPowerType", GetPowerType, "F1 00 02 10 3E F2"},
    {"GetInputFrequency", GetInputFrequency, "F1 00 02 24 0E F2"},
};

// Compares text, not pointer values, and returns a reference into the static table, which stays
// valid.
const Query& query(const char* name) {
    for (const Query& q : kQueries)
        if (std::string(q.name) == name) return q;
    // A misspelled name in a case fails the test here rather than calling the wrong export.
    throw std::logic_error(name);
}

TEST_F(VersionsTest, EachQueryGoesOutAsItsFrame) {
    for (const Query& q : kQueries) {
        SCOPED_TRACE(q.name);
        // Drops the previous query's frame, so the comparison below sees this one alone.
        board->clearReceived();
        int v = 0;
        EXPECT_EQ(q.fn(&v), 1);
        EXPECT_EQ(wire(), hex(q.request));
    }
}

// Two-byte values arrive low byte first: F4 01 is 0x01F4, or 500. Voltage is then multiplied by
// 100, so 7E 00 is 126 tenths of a volt and gives 12600 mV. Temperature is signed: E7 is 231 - 256
// = -25.
TEST_F(VersionsTest, AnswersAreDecodedAsTheMcuEncodesThem) {
    struct Case { const char* query; const char* data; int value; } cases[] = {
        {"GetMCUVersion", "05", 5},
        {"GetMCUVersion", "FF", 255},
        {"GetSystemTemperature", "E7", -25},
        {"GetSystemTemperature", "19", 25},
        {"GetSystemTemperature", "80", -128},
        {"GetInputFrequency", "F4 01", 500},
        {"GetInputFrequency", "FF FF", 65535},
        {"GetSupplyVoltage", "7E 00", 12600},
        {"GetSupplyVoltage", "F0 00", 24000},  // arrives escaped: F0 00 00
        {"GetSupplyVoltage", "FF FF", 6553500},
        {"GetIgnitionStatus", "02", 2},  // no range check on gets
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.query) + " " + c.data);
        board->scriptReply(hex(c.data));
        // No case expects -1, so a value that was never written is noticed.
        int v = -1;
        EXPECT_EQ(query(c.query).fn(&v), 1);
        EXPECT_EQ(v, c.value);
    }
}

// Covers answers both too short and too long, for one-byte and two-byte items.
TEST_F(VersionsTest, AnAnswerOfTheWrongLengthGivesZeroAtOnceAndLeavesTheValue) {
    struct Case { const char* query; const char* data; } cases[] = {
        {"GetSupplyVoltage", "7E"},
        {"GetSupplyVoltage", "7E 00 00"},
        {"GetMCUVersion", "05 06"},
        {"GetInputFrequency", "F4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.query) + " " + c.data);
        board->scriptReply(hex(c.data));
        int v = 4242;
        const auto start = Clock::now();
        EXPECT_EQ(query(c.query).fn(&v), 0);
        // Half of the 1000 ms answer timeout, so the call must end on the bad answer and not wait
        // for another.
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
        EXPECT_EQ(v, 4242);
    }
}

TEST_F(VersionsTest, TheBoardsValuesAreReadBack) {
    board->withState([](sim::BoardState& s) {
        s.system.supplyDeciVolts = 240;
        s.system.temperature = -12;
        s.system.ignition = 0;
        s.system.inputFrequency = 1234;
    });
    // The ignition variable starts at 9 because its expected value is 0, and a start of 0 would
    // hide a missing write.
    int mv = 0, t = 0, ign = 9, hz = 0;
    EXPECT_EQ(GetSupplyVoltage(&mv), 1);
    EXPECT_EQ(GetSystemTemperature(&t), 1);
    EXPECT_EQ(GetIgnitionStatus(&ign), 1);
    EXPECT_EQ(GetInputFrequency(&hz), 1);
    EXPECT_EQ(mv, 24000);
    EXPECT_EQ(t, -12);
    EXPECT_EQ(ign, 0);
    EXPECT_EQ(hz, 1234);
    // Four calls, four frames: no query is sent twice.
    EXPECT_EQ(board->received().size(), 4u);
}

}  // namespace
}  // namespace korvane::testing
