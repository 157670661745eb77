// Vehicle I/O: output, LED and switch bytes on the wire, the bits taken from
// answers, refused arguments, and the simulated board's signals read back.
#include <gtest/gtest.h>

#include "api/tests/wire_case.h"
#include "link/transaction.h"

namespace korvane::testing {
namespace {

using VehicleIoTest = WireTest;

// Adapts the four-pointer export to the one-pointer call that WireCase expects. The caller must
// pass room for four ints, and bit 0 of the answer lands in o[0], bit 3 in o[3].
int getMdo(int* o) { return GetMDOStatus(o, o + 1, o + 2, o + 3); }
int getMdi(int* o) { return GetMDIStatus(o, o + 1, o + 2, o + 3); }
int getLeds(int* o) { return GetProgramLEDStatus(o, o + 1, o + 2, o + 3); }

// In these frames the third byte is 02 for a get and 03 for a set, and the answer repeats it. The
// first argument travels in bit 0, so SetMDOControl(1,0,1,1) sends 1 + 4 + 8 = 0D. The cases with
// a single 1 pin one argument to one bit, which a pattern like 1,1,1,1 could not show. Answers
// with high bits set check the masking: LED byte 39 has the low nibble 1001 and gives 1,0,0,1.
TEST_F(VehicleIoTest, SignalBytesGoOutAndAnswersAreDecodedBitByBit) {
    run({
        {"SetMDOControl(1,0,1,1)", [](int*) { return SetMDOControl(1, 0, 1, 1); }, "F1 00 03 21 0D C8 F2",
         answerWire("F1 00 03 21 01 9E F2"), 1},
        {"SetMDOControl(0,0,0,0)", [](int*) { return SetMDOControl(0, 0, 0, 0); }, "f1 00 03 21 00 c4 f2",
         boardAnswers(), 1},
        {"SetMDOControl(1,1,1,1)", [](int*) { return SetMDOControl(1, 1, 1, 1); }, "f1 00 03 21 0f 7c f2",
         boardAnswers(), 1},
        {"SetMDOControl(0,1,0,0)", [](int*) { return SetMDOControl(0, 1, 0, 0); }, "f1 00 03 21 02 70 f2",
         boardAnswers(), 1},
        {"SetMDOControl(0,0,0,1)", [](int*) { return SetMDOControl(0, 0, 0, 1); }, "f1 00 03 21 08 a0 f2",
         boardAnswers(), 1},
        // F3 arrives escaped as F0 03; the high nibble is ignored.
        {"GetMDOStatus F3", getMdo, "f1 00 02 21 66 f2", answerWire("F1 00 02 21 F0 03 66 F2"), 1, {1, 1, 0, 0}},
        {"GetMDOStatus 0C", getMdo, "f1 00 02 21 66 f2", answerData("0C"), 1, {0, 0, 1, 1}},
        {"GetMDIStatus 05", getMdi, "F1 00 02 22 88 F2", answerWire("F1 00 02 22 05 CA F2"), 1, {1, 0, 1, 0}},
        {"GetMDIStatus FA", getMdi, "F1 00 02 22 88 F2", answerData("FA"), 1, {0, 1, 0, 1}},

        {"SetCANPowerControl(0)", [](int*) { return SetCANPowerControl(0); }, "F1 00 03 2A 00 D2 F2",
         boardAnswers(), 1},
        {"SetCANPowerControl(1)", [](int*) { return SetCANPowerControl(1); }, "f1 00 03 2a 01 88 f2",
         boardAnswers(), 1},
        {"GetCANPowerStatus FE", [](int* o) { return GetCANPowerStatus(o); }, "f1 00 02 2a ec f2",
         answerData("FE"), 1, {0}},
        {"GetCANPowerStatus 81", [](int* o) { return GetCANPowerStatus(o); }, "f1 00 02 2a ec f2",
         answerData("81"), 1, {1}},

        {"SetProgramLEDControl(1,1,1,1)", [](int*) { return SetProgramLEDControl(1, 1, 1, 1); },
         "F1 00 03 33 0F E6 F2", boardAnswers(), 1},
        {"SetProgramLEDControl(1,0,1,0)", [](int*) { return SetProgramLEDControl(1, 0, 1, 0); },
         "f1 00 03 33 05 36 f2", boardAnswers(), 1},
        {"GetProgramLEDStatus 39", getLeds, "f1 00 02 33 1a f2", answerData("39"), 1, {1, 0, 0, 1}},

        // Wake-on-LAN and external 12 V are whole bytes.
        {"SetWakeOnLanControl(1)", [](int*) { return SetWakeOnLanControl(1); }, "f1 00 03 36 01 64 f2",
         boardAnswers(), 1},
        {"SetWakeOnLanControl(0)", [](int*) { return SetWakeOnLanControl(0); }, "f1 00 03 36 00 3e f2",
         boardAnswers(), 1},
        {"GetWakeOnLanStatus 02", [](int* o) { return GetWakeOnLanStatus(o); }, "f1 00 02 36 72 f2",
         answerData("02"), 1, {2}},
        {"SetExternal12VControl(1)", [](int*) { return SetExternal12VControl(1); }, "F1 00 03 37 01 B2 F2",
         boardAnswers(), 1},
        {"SetExternal12VControl(0)", [](int*) { return SetExternal12VControl(0); }, "f1 00 03 37 00 e8 f2",
         boardAnswers(), 1},
        {"GetExternal12VStatus 01", [](int* o) { return GetExternal12VStatus(o); }, "f1 00 02 37 28 f2",
         answerData("01"), 1, {1}},
        {"GetExternal12VStatus 80", [](int* o) { return GetExternal12VStatus(o); }, "f1 00 02 37 28 f2",
         answerData("80"), 1, {128}},
    });
}

// A null request makes run() script no answer and then send GetMCUVersion as a probe, whose frame
// must be the only one on the line. Switches accept just 0 and 1, so 2 and -1 both give -6, and a
// null out-pointer gives -13. The bad argument sits in different positions, so a check that looks
// only at the first one would not pass. The valid out-pointers beside a null one must keep
// kUntouched.
TEST_F(VehicleIoTest, RefusedArgumentsSendNothing) {
    run({
        {"SetMDOControl(1,0,2,0)", [](int*) { return SetMDOControl(1, 0, 2, 0); }, nullptr, {}, -6},
        {"SetMDOControl(0,0,0,-1)", [](int*) { return SetMDOControl(0, 0, 0, -1); }, nullptr, {}, -6},
        {"SetProgramLEDControl(2,0,0,0)", [](int*) { return SetProgramLEDControl(2, 0, 0, 0); }, nullptr, {}, -6},
        {"SetCANPowerControl(2)", [](int*) { return SetCANPowerControl(2); }, nullptr, {}, -6},
        {"SetWakeOnLanControl(2)", [](int*) { return SetWakeOnLanControl(2); }, nullptr, {}, -6},
        {"SetExternal12VControl(-1)", [](int*) { return SetExternal12VControl(-1); }, nullptr, {}, -6},
        {"GetProgramLEDStatus third null", [](int* o) { return GetProgramLEDStatus(o, o + 1, nullptr, o + 3); },
         nullptr, {}, -13},
        {"GetMDOStatus fourth null", [](int* o) { return GetMDOStatus(o, o + 1, o + 2, nullptr); }, nullptr, {}, -13},
        {"GetMDIStatus first null", [](int* o) { return GetMDIStatus(nullptr, o + 1, o + 2, o + 3); }, nullptr, {},
         -13},
        {"GetCANPowerStatus null", [](int*) { return GetCANPowerStatus(nullptr); }, nullptr, {}, -13},
        {"GetWakeOnLanStatus null", [](int*) { return GetWakeOnLanStatus(nullptr); }, nullptr, {}, -13},
        {"GetExternal12VStatus null", [](int*) { return GetExternal12VStatus(nullptr); }, nullptr, {}, -13},
    });
}

// A set returns the answer's single status byte unchanged, so 03 comes back as 3 and is not turned
// into an error code. A set answer with no byte gives 0, the same result as a status of 0. For the
// gets, 05 00 would decode to 1,0,1,0 if only its first byte were read. The empty output list
// demands that nothing is written instead.
TEST_F(VehicleIoTest, StatusBytesAndWrongLengthsComeBackAsTheyAre) {
    run({
        {"set status 3", [](int*) { return SetMDOControl(0, 0, 0, 0); }, "f1 00 03 21 00 c4 f2", answerData("03"), 3},
        {"set status 0", [](int*) { return SetCANPowerControl(1); }, "f1 00 03 2a 01 88 f2", answerData("00"), 0},
        {"set answer without status", [](int*) { return SetWakeOnLanControl(1); }, "f1 00 03 36 01 64 f2",
         answerData(""), 0},
        {"MDI answer of two bytes", getMdi, "F1 00 02 22 88 F2", answerData("05 00"), 0},
        {"LED answer of no bytes", getLeds, "f1 00 02 33 1a f2", answerData(""), 0},
    });
}

// Several calls also carry null pointers or values such as 2 and 9, which give -13 or -6 while
// connected. Getting -1 for them shows that the connection is checked before the arguments.
TEST_F(VehicleIoTest, WithoutConnectionEveryExportGivesMinusOneFirst) {
    expectNotConnected({
        [] { return GetMDOStatus(nullptr, nullptr, nullptr, nullptr); },
        [] { return SetMDOControl(2, 0, 0, 0); },
        [] { return GetMDIStatus(nullptr, nullptr, nullptr, nullptr); },
        [] { return GetCANPowerStatus(nullptr); },
        [] { return SetCANPowerControl(1); },
        [] { return GetProgramLEDStatus(nullptr, nullptr, nullptr, nullptr); },
        [] { return SetProgramLEDControl(0, 0, 0, 9); },
        [] { return GetWakeOnLanStatus(nullptr); },
        [] { return SetWakeOnLanControl(1); },
        [] { return GetExternal12VStatus(nullptr); },
        [] { return SetExternal12VControl(1); },
    });
}

TEST_F(VehicleIoTest, TheBoardKeepsWhatIsSetAndReportsItBack) {
    // Left unset, so the gets below use ASSERT: a failed get must end the test before these values
    // are read.
    int o[4];
    // Sets bits 1 and 2, which is 0x06 in the board's state.
    ASSERT_EQ(SetMDOControl(0, 1, 1, 0), 1);
    ASSERT_EQ(getMdo(o), 1);
    EXPECT_EQ((std::vector(o, o + 4)), (std::vector{0, 1, 1, 0}));

    // Sets bits 0, 1 and 3, which is 0x0B. The pattern differs from the outputs above, so the two
    // bytes cannot be mixed up unnoticed.
    ASSERT_EQ(SetProgramLEDControl(1, 1, 0, 1), 1);
    ASSERT_EQ(getLeds(o), 1);
    EXPECT_EQ((std::vector(o, o + 4)), (std::vector{1, 1, 0, 1}));

    // The middle setting differs from its neighbours, so a value stored under the wrong one of
    // these items can show up in the read-back.
    ASSERT_EQ(SetCANPowerControl(0), 1);
    ASSERT_EQ(SetWakeOnLanControl(1), 1);
    ASSERT_EQ(SetExternal12VControl(0), 1);
    ASSERT_EQ(GetCANPowerStatus(o), 1);
    ASSERT_EQ(GetWakeOnLanStatus(o + 1), 1);
    ASSERT_EQ(GetExternal12VStatus(o + 2), 1);
    // Compares three values only, because o[3] still holds the fourth LED from the earlier get.
    EXPECT_EQ((std::vector(o, o + 3)), (std::vector{0, 1, 0}));

    // The inputs are wired, not set: change them on the board.
    board->withState([](sim::BoardState& s) { s.vehicleIo.inputs = 0x0A; });
    // 0x0A is binary 1010, so inputs 2 and 4 read as 1.
    ASSERT_EQ(getMdi(o), 1);
    EXPECT_EQ((std::vector(o, o + 4)), (std::vector{0, 1, 0, 1}));

    // Looks at the raw bytes as well, because a set and a get that shared the same wrong bit order
    // would cancel out in the read-back above.
    board->withState([](sim::BoardState& s) {
        EXPECT_EQ(s.vehicleIo.outputs, 0x06);
        EXPECT_EQ(s.vehicleIo.leds, 0x0B);
    });
}

// The exports cannot produce these requests: their argument checks stop the bad values, and each
// set sends exactly one data byte. They therefore go through link::Transact, which tests the
// board's own checks. The list covers bits outside the item's range, one byte too many and no byte
// at all.
TEST_F(VehicleIoTest, TheBoardRefusesSettingsItCannotApply) {
    using protocol::Item;
    const std::vector<RefusedSetting> refused = {
        {"MDO bit 4", Item::SetMDOControl, {0x10}},
        {"LEDs of two bytes", Item::SetProgramLEDControl, {0x01, 0x01}},
        {"CAN bit 1", Item::SetCANPowerControl, {0x02}},
        {"wake-on-LAN 2", Item::SetWakeOnLanControl, {0x02}},
        {"external 12 V without data", Item::SetExternal12VControl, {}},
    };
    // A copy taken before the refused requests, so the test does not depend on what values the
    // board starts with.
    const sim::VehicleIoState before = board->withState([](sim::BoardState& s) { return s.vehicleIo; });
    expectRefused(refused);
    // Status 0 alone would not show that the setting was dropped, so each field these items could
    // change is compared with the copy.
    board->withState([&](sim::BoardState& s) {
        EXPECT_EQ(s.vehicleIo.outputs, before.outputs);
        EXPECT_EQ(s.vehicleIo.leds, before.leds);
        EXPECT_EQ(s.vehicleIo.canPower, before.canPower);
        EXPECT_EQ(s.vehicleIo.wakeOnLan, before.wakeOnLan);
        EXPECT_EQ(s.vehicleIo.external12V, before.external12V);
    });
}

}  // namespace
}  // namespace korvane::testing
