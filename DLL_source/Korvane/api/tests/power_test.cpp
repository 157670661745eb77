// Power management and RTC: the option, delay and time bytes on the wire,
// the delay byte's four fields, refused arguments, and the simulated board's
// settings set, read back and restored by load defaults.
#include <gtest/gtest.h>

#include "api/tests/wire_case.h"
#include "link/transaction.h"

namespace korvane::testing {
namespace {

using PowerTest = WireTest;

// The getter's order is not the setter's: o receives power-off index, power-on index, delay-off
// enable, delay-on enable, while SetDelayTimeOption takes each index followed by its own enable.
// Expected values must follow the getter's order.
int getDelay(int* o) { return GetDelayTimeOption(o, o + 1, o + 2, o + 3); }
int getAlarm(int* o) { return GetAlarmTimer(o, o + 1, o + 2); }

// The delay byte holds the power-off index in bits 0 to 2, the power-on index in bits 3 to 5,
// delay-off enable in bit 6 and delay-on enable in bit 7. SetDelayTimeOption(6,1,1,0) thus gives 6
// + 8 + 64 = 78, or 4E, and B9 (10111001) decodes to 1, 7, 0, 1. The rows with 7 and 0 in the
// indexes fill or clear whole fields, so that a wrong shift or mask changes a neighbouring field.
// Times go out one byte per number: 23:59:59 is 17 3B 3B.
TEST_F(PowerTest, SettingsGoOutAsTheirBytesAndAnswersAreDecoded) {
    run({
        // Arguments: power-off index, delay-off enable, power-on index, delay-on enable.
        {"SetDelayTimeOption(6,1,1,0)", [](int*) { return SetDelayTimeOption(6, 1, 1, 0); }, "F1 00 03 11 4E 5C F2",
         answerWire("F1 00 03 11 01 2A F2"), 1},
        // Out-values: power-off index, power-on index, delay-off enable, delay-on enable.
        {"GetDelayTimeOption 4E", getDelay, "F1 00 02 11 64 F2", answerWire("F1 00 02 11 4E 1A F2"), 1,
         {6, 1, 1, 0}},
        {"GetDelayTimeOption B9", getDelay, "F1 00 02 11 64 F2", answerData("B9"), 1, {1, 7, 0, 1}},
        {"SetDelayTimeOption(7,1,7,1)", [](int*) { return SetDelayTimeOption(7, 1, 7, 1); }, "f1 00 03 11 ff c2 f2",
         boardAnswers(), 1},
        {"SetDelayTimeOption(7,1,0,1)", [](int*) { return SetDelayTimeOption(7, 1, 0, 1); }, "f1 00 03 11 c7 a4 f2",
         boardAnswers(), 1},
        {"SetDelayTimeOption(0,0,7,0)", [](int*) { return SetDelayTimeOption(0, 0, 7, 0); }, "f1 00 03 11 38 16 f2",
         boardAnswers(), 1},

        {"SetStartupShutdownOption(2)", [](int*) { return SetStartupShutdownOption(2); }, "F1 00 03 12 02 E4 F2",
         boardAnswers(), 1},
        {"SetStartupShutdownOption(3)", [](int*) { return SetStartupShutdownOption(3); }, "f1 00 03 12 03 be f2",
         boardAnswers(), 1},
        {"GetStartupShutdownOption 09", [](int* o) { return GetStartupShutdownOption(o); }, "f1 00 02 12 8a f2",
         answerData("09"), 1, {9}},

        // 14:05:09, sent as plain binary numbers, then the alarm at 6:30:00.
        {"SetRTCTimer(14,5,9)", [](int*) { return SetRTCTimer(14, 5, 9); }, "F1 00 03 09 0E 05 09 0C F2",
         boardAnswers(), 1},
        {"SetRTCTimer(23,59,59)", [](int*) { return SetRTCTimer(23, 59, 59); }, "f1 00 03 09 17 3b 3b e8 f2",
         boardAnswers(), 1},
        {"SetAlarmTimer(6,30,0)", [](int*) { return SetAlarmTimer(6, 30, 0); }, "F1 00 03 13 06 1E 00 1A F2",
         boardAnswers(), 1},
        {"SetAlarmTimer(23,59,59)", [](int*) { return SetAlarmTimer(23, 59, 59); }, "f1 00 03 13 17 3b 3b 3e f2",
         boardAnswers(), 1},
        {"GetAlarmTimer 25:61:99 passes through", getAlarm, "f1 00 02 13 d0 f2", answerData("19 3D 63"), 1,
         {25, 61, 99}},

        {"SetRTCControl(1)", [](int*) { return SetRTCControl(1); }, "f1 00 03 1b 01 ea f2", boardAnswers(), 1},
        {"SetRTCControl(0)", [](int*) { return SetRTCControl(0); }, "f1 00 03 1b 00 b0 f2", boardAnswers(), 1},
        {"GetRTCStatus 02", [](int* o) { return GetRTCStatus(o); }, "f1 00 02 1b b4 f2", answerData("02"), 1, {2}},

        {"SetLoadDefault", [](int*) { return SetLoadDefault(); }, "F1 00 03 08 44 F2", boardAnswers(), 1},
        {"SetFlashUpdate", [](int*) { return SetFlashUpdate(); }, "F1 00 03 20 01 48 F2", boardAnswers(), 1},
    });
}

// Each setter row has one bad argument among good ones, so that each range check has to refuse by
// itself. Indexes run from 0 to 7, enables from 0 to 1, the startup option from 0 to 3, hours to
// 23, minutes and seconds to 59. The getter rows put the null among valid pointers, so checking
// the first pointer alone is not enough.
TEST_F(PowerTest, RefusedArgumentsSendNothing) {
    run({
        {"SetDelayTimeOption(8,0,0,0)", [](int*) { return SetDelayTimeOption(8, 0, 0, 0); }, nullptr, {}, -6},
        {"SetDelayTimeOption(0,2,0,0)", [](int*) { return SetDelayTimeOption(0, 2, 0, 0); }, nullptr, {}, -6},
        {"SetDelayTimeOption(0,0,8,0)", [](int*) { return SetDelayTimeOption(0, 0, 8, 0); }, nullptr, {}, -6},
        {"SetDelayTimeOption(0,0,0,2)", [](int*) { return SetDelayTimeOption(0, 0, 0, 2); }, nullptr, {}, -6},
        {"SetDelayTimeOption(-1,0,0,0)", [](int*) { return SetDelayTimeOption(-1, 0, 0, 0); }, nullptr, {}, -6},
        {"SetStartupShutdownOption(4)", [](int*) { return SetStartupShutdownOption(4); }, nullptr, {}, -6},
        {"SetStartupShutdownOption(-1)", [](int*) { return SetStartupShutdownOption(-1); }, nullptr, {}, -6},
        {"SetAlarmTimer(24,0,0)", [](int*) { return SetAlarmTimer(24, 0, 0); }, nullptr, {}, -6},
        {"SetAlarmTimer(0,60,0)", [](int*) { return SetAlarmTimer(0, 60, 0); }, nullptr, {}, -6},
        {"SetAlarmTimer(0,0,60)", [](int*) { return SetAlarmTimer(0, 0, 60); }, nullptr, {}, -6},
        {"SetRTCTimer(24,0,0)", [](int*) { return SetRTCTimer(24, 0, 0); }, nullptr, {}, -6},
        {"SetRTCTimer(0,-1,0)", [](int*) { return SetRTCTimer(0, -1, 0); }, nullptr, {}, -6},
        {"SetRTCTimer(0,0,60)", [](int*) { return SetRTCTimer(0, 0, 60); }, nullptr, {}, -6},
        {"SetRTCControl(2)", [](int*) { return SetRTCControl(2); }, nullptr, {}, -6},
        {"GetDelayTimeOption third null", [](int* o) { return GetDelayTimeOption(o, o + 1, nullptr, o + 3); },
         nullptr, {}, -13},
        {"GetAlarmTimer second null", [](int* o) { return GetAlarmTimer(o, nullptr, o + 2); }, nullptr, {}, -13},
        {"GetStartupShutdownOption null", [](int*) { return GetStartupShutdownOption(nullptr); }, nullptr, {}, -13},
        {"GetRTCStatus null", [](int*) { return GetRTCStatus(nullptr); }, nullptr, {}, -13},
    });
}

// A setter hands the board's status byte back unchanged, so 7 and 2 are results in their own right
// and a caller must compare with 1 for success. A getter turns an answer of the wrong length, too
// short or too long, into 0.
TEST_F(PowerTest, StatusBytesAndWrongLengthsComeBackAsTheyAre) {
    run({
        {"set status 7", [](int*) { return SetAlarmTimer(6, 30, 0); }, "F1 00 03 13 06 1E 00 1A F2",
         answerData("07"), 7},
        {"load default refused", [](int*) { return SetLoadDefault(); }, "F1 00 03 08 44 F2", answerData("00"), 0},
        {"flash update status 2", [](int*) { return SetFlashUpdate(); }, "F1 00 03 20 01 48 F2", answerData("02"), 2},
        {"alarm answer of two bytes", getAlarm, "f1 00 02 13 d0 f2", answerData("06 1E"), 0},
        {"alarm answer of four bytes", getAlarm, "f1 00 02 13 d0 f2", answerData("06 1E 00 00"), 0},
        {"delay answer of two bytes", getDelay, "F1 00 02 11 64 F2", answerData("4E 4E"), 0},
    });
}

// Many of these calls also carry null pointers or values such as 9 and 99, which an open
// connection would answer with -13 or -6. The connection check must come first and give -1.
TEST_F(PowerTest, WithoutConnectionEveryExportGivesMinusOneFirst) {
    expectNotConnected({
        [] { return GetStartupShutdownOption(nullptr); },
        [] { return SetStartupShutdownOption(9); },
        [] { return GetDelayTimeOption(nullptr, nullptr, nullptr, nullptr); },
        [] { return SetDelayTimeOption(9, 9, 9, 9); },
        [] { return GetAlarmTimer(nullptr, nullptr, nullptr); },
        [] { return SetAlarmTimer(99, 0, 0); },
        [] { return GetRTCStatus(nullptr); },
        [] { return SetRTCControl(1); },
        [] { return SetRTCTimer(0, 99, 0); },
        [] { return SetLoadDefault(); },
        [] { return SetFlashUpdate(); },
    });
}

TEST_F(PowerTest, TheBoardKeepsWhatIsSetAndReportsItBack) {
    // Left uninitialised, so each read asserts the getter's result before o is looked at. The
    // array is reused, and each step expects an o[0] that differs from the one before (5, 3, 21,
    // 1), so a stale value cannot pass.
    int o[4];
    // Arguments are power-off index 5 disabled and power-on index 3 enabled. That is 5 + 24 + 128
    // = 157 in the delay byte, and the getter returns 5, 3, 0, 1 in its own order.
    ASSERT_EQ(SetDelayTimeOption(5, 0, 3, 1), 1);
    ASSERT_EQ(getDelay(o), 1);
    EXPECT_EQ((std::vector(o, o + 4)), (std::vector{5, 3, 0, 1}));

    ASSERT_EQ(SetStartupShutdownOption(3), 1);
    ASSERT_EQ(GetStartupShutdownOption(o), 1);
    EXPECT_EQ(o[0], 3);

    ASSERT_EQ(SetAlarmTimer(21, 45, 7), 1);
    ASSERT_EQ(getAlarm(o), 1);
    EXPECT_EQ((std::vector(o, o + 3)), (std::vector{21, 45, 7}));

    ASSERT_EQ(SetRTCControl(1), 1);
    ASSERT_EQ(GetRTCStatus(o), 1);
    EXPECT_EQ(o[0], 1);

    ASSERT_EQ(SetRTCTimer(14, 5, 9), 1);
    ASSERT_EQ(SetFlashUpdate(), 1);
    // The clock and the flash count are checked in the board's state, not through an export. The
    // exact comparison needs the simulated clock to keep the time it was given.
    board->withState([](sim::BoardState& s) {
        EXPECT_EQ((std::vector<int>{s.power.clockHour, s.power.clockMinute, s.power.clockSecond}),
                  (std::vector{14, 5, 9}));
        EXPECT_EQ(s.power.flashUpdates, 1u);
    });
}

TEST_F(PowerTest, LoadDefaultRestoresEveryFamily) {
    int o[4];
    // Read the fresh board's values, change them, then restore them.
    ASSERT_EQ(getDelay(o), 1);
    // Copied out at once, because o is reused by the reads that follow. The parentheses matter:
    // std::vector{o, o + 4} would make a vector of two pointers.
    const std::vector<int> delay(o, o + 4);
    ASSERT_EQ(getAlarm(o), 1);
    const std::vector<int> alarm(o, o + 3);
    ASSERT_EQ(GetWWANStatus(o, o + 1, o + 2), 1);
    const std::vector<int> wwan(o, o + 3);
    ASSERT_EQ(GetMDOStatus(o, o + 1, o + 2, o + 3), 1);
    const std::vector<int> mdo(o, o + 4);
    unsigned char id = 0, rate = 0;
    ASSERT_EQ(GetGsensorData(0, &id, 1), 1);
    ASSERT_EQ(GetGsensorData(44, &rate, 1), 1);

    ASSERT_EQ(SetDelayTimeOption(7, 0, 7, 0), 1);
    ASSERT_EQ(SetAlarmTimer(1, 2, 3), 1);
    ASSERT_EQ(SetWWANControl(0, 1, 0), 1);
    ASSERT_EQ(SetMDOControl(1, 1, 1, 1), 1);
    // Flipping the low four bits gives a value that differs from the old one whatever the board
    // starts with, for example 0x0A becomes 0x05. Without a real change, the restore check below
    // would prove nothing.
    const unsigned char newRate = static_cast<unsigned char>(rate ^ 0x0F);
    ASSERT_EQ(SetGsensorData(44, &newRate, 1), 1);
    // Set directly in the board's state, to have something that the load default must leave alone.
    board->withState([](sim::BoardState& s) { s.poe.powered = 0x00; });

    ASSERT_EQ(SetLoadDefault(), 1);

    ASSERT_EQ(getDelay(o), 1);
    EXPECT_EQ(std::vector(o, o + 4), delay);
    ASSERT_EQ(getAlarm(o), 1);
    EXPECT_EQ(std::vector(o, o + 3), alarm);
    ASSERT_EQ(GetWWANStatus(o, o + 1, o + 2), 1);
    EXPECT_EQ(std::vector(o, o + 3), wwan);
    ASSERT_EQ(GetMDOStatus(o, o + 1, o + 2, o + 3), 1);
    EXPECT_EQ(std::vector(o, o + 4), mdo);
    unsigned char after[2] = {};
    ASSERT_EQ(GetGsensorData(0, after, 1), 1);
    ASSERT_EQ(GetGsensorData(44, after + 1, 1), 1);
    EXPECT_EQ(after[0], id);
    EXPECT_EQ(after[1], rate);
    // The PoE controller and the battery pack are devices of their own: the
    // MCU's defaults leave them as they were.
    unsigned char powered = 0xFF;
    ASSERT_EQ(GetPOEStatus(&powered), 1);
    EXPECT_EQ(powered, 0x00);
    // The sensor still measures: Z still reads about 1 g.
    unsigned char z[2] = {};
    // Registers 54 and 55 hold Z with the low byte first: 00 01 gives 256, the reading for about 1
    // g. The cast to int16_t makes a negative reading come out negative, and the tolerance of 2
    // allows for the sensor's jitter.
    ASSERT_EQ(GetGsensorData(54, z, 2), 1);
    EXPECT_NEAR(int16_t(z[0] | z[1] << 8), 256, 2);
}

// The rows name items and raw data bytes instead of exports, because the exports refuse values
// such as hour 24 themselves and would send nothing. That way the board's own checks on range and
// data length are what is tested.
TEST_F(PowerTest, TheBoardRefusesSettingsItCannotApply) {
    using protocol::Item;
    const std::vector<RefusedSetting> refused = {
        {"voltage option 4", Item::SetStartupShutdownOption, {0x04}},
        {"alarm hour 24", Item::SetAlarmTimer, {24, 0, 0}},
        {"alarm second 60", Item::SetAlarmTimer, {0, 0, 60}},
        {"alarm of two bytes", Item::SetAlarmTimer, {6, 30}},
        {"clock minute 60", Item::SetRTCTimer, {0, 60, 0}},
        {"alarm enable 2", Item::SetRTCControl, {0x02}},
        {"delay without data", Item::SetDelayTimeOption, {}},
        {"load default with data", Item::SetLoadDefault, {0x01}},
        {"flash update 02", Item::SetFlashUpdate, {0x02}},
    };
    board->withState([](sim::BoardState& s) { s.modules.gps = 0; });  // load default must not run
    // Taken after gps is cleared and before the refused settings go out. A refused setting must
    // not be applied in part either, so whole times are compared: the row 0, 0, 60 must not change
    // the hour or the minute.
    const sim::PowerState before = board->withState([](sim::BoardState& s) { return s.power; });
    expectRefused(refused);
    board->withState([&](sim::BoardState& s) {
        EXPECT_EQ(s.power.startupShutdown, before.startupShutdown);
        EXPECT_EQ((std::vector{s.power.alarmHour, s.power.alarmMinute, s.power.alarmSecond}),
                  (std::vector{before.alarmHour, before.alarmMinute, before.alarmSecond}));
        EXPECT_EQ((std::vector{s.power.clockHour, s.power.clockMinute, s.power.clockSecond}),
                  (std::vector{before.clockHour, before.clockMinute, before.clockSecond}));
        EXPECT_EQ(s.power.rtcAlarmEnable, before.rtcAlarmEnable);
        EXPECT_EQ(s.power.delayOption, before.delayOption);
        EXPECT_EQ(s.power.flashUpdates, before.flashUpdates);
        // Still 0 only if the load default that carried a data byte did not reset the modules.
        EXPECT_EQ(s.modules.gps, 0);
    });
}

}  // namespace
}  // namespace korvane::testing
