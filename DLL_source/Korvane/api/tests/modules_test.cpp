// Wireless modules, SIM routing and the watchdog: switch bytes on the wire,
// the bits taken from answers, refused arguments, and the simulated board's
// switches set and read back.
#include <gtest/gtest.h>

#include "api/tests/wire_case.h"
#include "link/transaction.h"

namespace korvane::testing {
namespace {

using ModulesTest = WireTest;

// Pins which bit carries which argument. WWAN: the first argument is bit 1, the second bit 0, the
// third bit 3, so (1,0,1) gives 02 + 08 = 0A and (0,1,0) gives 01. WiFi: the arguments are bits 0,
// 1, 3 and 4 in order, so (1,1,0,1) gives 01 + 02 + 10 = 13. BT uses bit 0, USB bit 1 and the
// watchdog enable bit 7. The getters use the same positions, and patterns such as FF, F4, E6, FE,
// FD and 7F show that the other bits do not leak into the results.
TEST_F(ModulesTest, SwitchBytesGoOutAndAnswersAreDecodedBitByBit) {
    // In a request, the byte after F1 00 is 02 for a read and 03 for a write, then come the item,
    // its data, the CRC and F2. Reads get scripted answers, so their expected values do not depend
    // on what earlier rows have set on the simulated board. The watchdog is written through two
    // items, 1C for the enable and 1D for the timeout, but one read of 1C returns both: 80 3C
    // decodes to enabled and 60.
    run({
        // The road of one request: WWAN 1 on without wake-up, WWAN 2 on, and read back.
        {"SetWWANControl(1,0,1)", [](int*) { return SetWWANControl(1, 0, 1); }, "F1 00 03 15 0A 16 F2",
         answerWire("F1 00 03 15 01 9C F2"), 1},
        {"GetWWANStatus 0A", [](int* o) { return GetWWANStatus(o, o + 1, o + 2); }, "F1 00 02 15 56 F2",
         answerWire("F1 00 02 15 0A 50 F2"), 1, {1, 0, 1}},
        {"SetWWANControl(0,0,0)", [](int*) { return SetWWANControl(0, 0, 0); }, "F1 00 03 15 00 C6 F2",
         boardAnswers(), 1},
        {"SetWWANControl(0,1,0)", [](int*) { return SetWWANControl(0, 1, 0); }, "f1 00 03 15 01 9c f2",
         boardAnswers(), 1},
        {"SetWWANControl(1,1,1)", [](int*) { return SetWWANControl(1, 1, 1); }, "f1 00 03 15 0b 4c f2",
         boardAnswers(), 1},
        {"GetWWANStatus FF ignores bits 2, 4-7", [](int* o) { return GetWWANStatus(o, o + 1, o + 2); },
         "F1 00 02 15 56 F2", answerData("FF"), 1, {1, 1, 1}},
        {"GetWWANStatus F4 has none of the three", [](int* o) { return GetWWANStatus(o, o + 1, o + 2); },
         "F1 00 02 15 56 F2", answerData("F4"), 1, {0, 0, 0}},

        {"SetWiFiControl(1,1,1,1)", [](int*) { return SetWiFiControl(1, 1, 1, 1); }, "F1 00 03 16 1B A4 F2",
         boardAnswers(), 1},
        {"SetWiFiControl(1,1,0,1)", [](int*) { return SetWiFiControl(1, 1, 0, 1); }, "f1 00 03 16 13 c0 f2",
         boardAnswers(), 1},
        {"SetWiFiControl(0,1,1,0)", [](int*) { return SetWiFiControl(0, 1, 1, 0); }, "f1 00 03 16 0a 36 f2",
         boardAnswers(), 1},
        {"GetWiFiStatus 19", [](int* o) { return GetWiFiStatus(o, o + 1, o + 2, o + 3); }, "f1 00 02 16 b8 f2",
         answerData("19"), 1, {1, 0, 1, 1}},
        {"GetWiFiStatus E6", [](int* o) { return GetWiFiStatus(o, o + 1, o + 2, o + 3); }, "f1 00 02 16 b8 f2",
         answerData("E6"), 1, {0, 1, 0, 0}},

        {"SetBTControl(1)", [](int*) { return SetBTControl(1); }, "f1 00 03 17 01 6a f2", boardAnswers(), 1},
        {"SetBTControl(0)", [](int*) { return SetBTControl(0); }, "f1 00 03 17 00 30 f2", boardAnswers(), 1},
        {"GetBTStatus FE", [](int* o) { return GetBTStatus(o); }, "f1 00 02 17 e2 f2", answerData("FE"), 1, {0}},
        {"GetBTStatus 01", [](int* o) { return GetBTStatus(o); }, "f1 00 02 17 e2 f2", answerData("01"), 1, {1}},

        {"SetGPSControl(1)", [](int*) { return SetGPSControl(1); }, "f1 00 03 18 01 ca f2", boardAnswers(), 1},
        {"SetGPSControl(0)", [](int*) { return SetGPSControl(0); }, "f1 00 03 18 00 90 f2", boardAnswers(), 1},
        {"GetGPSStatus takes the whole byte", [](int* o) { return GetGPSStatus(o); }, "f1 00 02 18 5a f2",
         answerData("02"), 1, {2}},

        // The CRC byte of this one is F2 and goes out escaped.
        {"SetUSBControl(1)", [](int*) { return SetUSBControl(1); }, "F1 00 03 19 02 F0 02 F2", boardAnswers(), 1},
        {"SetUSBControl(0)", [](int*) { return SetUSBControl(0); }, "f1 00 03 19 00 46 f2", boardAnswers(), 1},
        {"GetUSBStatus 02", [](int* o) { return GetUSBStatus(o); }, "f1 00 02 19 00 f2", answerData("02"), 1, {1}},
        {"GetUSBStatus FD", [](int* o) { return GetUSBStatus(o); }, "f1 00 02 19 00 f2", answerData("FD"), 1, {0}},

        {"GetSIMCardStatus(1)", [](int* o) { return GetSIMCardStatus(1, o); }, "F1 00 02 2D 01 58 F2",
         answerData("01"), 1, {1}},
        {"GetSIMCardStatus(0) FE", [](int* o) { return GetSIMCardStatus(0, o); }, "f1 00 02 2d 00 02 f2",
         answerData("FE"), 1, {0}},
        {"SetSIMCardSelect(1,0)", [](int*) { return SetSIMCardSelect(1, 0); }, "f1 00 03 2d 01 00 2a f2",
         boardAnswers(), 1},
        {"SetSIMCardSelect(0,1)", [](int*) { return SetSIMCardSelect(0, 1); }, "f1 00 03 2d 00 01 a6 f2",
         boardAnswers(), 1},

        {"GetWatchdogConfig 80 3C", [](int* o) { return GetWatchdogConfig(o, o + 1); }, "f1 00 02 1c 68 f2",
         answerData("80 3C"), 1, {1, 60}},
        {"GetWatchdogConfig 7F FF", [](int* o) { return GetWatchdogConfig(o, o + 1); }, "f1 00 02 1c 68 f2",
         answerData("7F FF"), 1, {0, 255}},
        {"SetWatchdogControl(1)", [](int*) { return SetWatchdogControl(1); }, "f1 00 03 1c 80 e0 f2",
         boardAnswers(), 1},
        {"SetWatchdogControl(0)", [](int*) { return SetWatchdogControl(0); }, "f1 00 03 1c 00 26 f2",
         boardAnswers(), 1},
        {"SetWatchdogTimer(60)", [](int*) { return SetWatchdogTimer(60); }, "F1 00 03 1D 3C A4 F2", boardAnswers(),
         1},
        {"SetWatchdogTimer(3)", [](int*) { return SetWatchdogTimer(3); }, "f1 00 03 1d 03 1e f2", boardAnswers(), 1},
        {"SetWatchdogTimer(255)", [](int*) { return SetWatchdogTimer(255); }, "f1 00 03 1d ff 42 f2",
         boardAnswers(), 1},
    });
}

// A refused argument gives -6 and a null output pointer -13. The rows sit at the edges of what is
// accepted: switches take 0 or 1, so 2 and -1 fail, and the timer takes 3 to 255, so 2 and 256
// fail. Without the upper check, 256 would no longer fit the single data byte.
TEST_F(ModulesTest, RefusedArgumentsSendNothing) {
    // One bad argument among good ones is enough to refuse the call, and so is one null pointer
    // among valid ones. The bad one moves between first, middle and last position so that a check
    // missing for a single parameter shows up.
    run({
        {"SetWWANControl(1,2,0)", [](int*) { return SetWWANControl(1, 2, 0); }, nullptr, {}, -6},
        {"SetWWANControl(2,2,2)", [](int*) { return SetWWANControl(2, 2, 2); }, nullptr, {}, -6},
        {"SetWWANControl(0,0,-1)", [](int*) { return SetWWANControl(0, 0, -1); }, nullptr, {}, -6},
        {"SetWiFiControl(1,1,1,2)", [](int*) { return SetWiFiControl(1, 1, 1, 2); }, nullptr, {}, -6},
        {"SetWiFiControl(-1,0,0,0)", [](int*) { return SetWiFiControl(-1, 0, 0, 0); }, nullptr, {}, -6},
        {"SetBTControl(2)", [](int*) { return SetBTControl(2); }, nullptr, {}, -6},
        {"SetGPSControl(-1)", [](int*) { return SetGPSControl(-1); }, nullptr, {}, -6},
        {"SetUSBControl(2)", [](int*) { return SetUSBControl(2); }, nullptr, {}, -6},
        {"SetSIMCardSelect(2,0)", [](int*) { return SetSIMCardSelect(2, 0); }, nullptr, {}, -6},
        {"SetSIMCardSelect(0,2)", [](int*) { return SetSIMCardSelect(0, 2); }, nullptr, {}, -6},
        {"SetWatchdogControl(2)", [](int*) { return SetWatchdogControl(2); }, nullptr, {}, -6},
        {"SetWatchdogTimer(2)", [](int*) { return SetWatchdogTimer(2); }, nullptr, {}, -6},
        {"SetWatchdogTimer(256)", [](int*) { return SetWatchdogTimer(256); }, nullptr, {}, -6},
        {"GetSIMCardStatus(2, out)", [](int* o) { return GetSIMCardStatus(2, o); }, nullptr, {}, -6},
        // The module is checked before the pointer.
        {"GetSIMCardStatus(2, null)", [](int*) { return GetSIMCardStatus(2, nullptr); }, nullptr, {}, -6},
        {"GetSIMCardStatus(-1, null)", [](int*) { return GetSIMCardStatus(-1, nullptr); }, nullptr, {}, -6},
        {"GetSIMCardStatus(0, null)", [](int*) { return GetSIMCardStatus(0, nullptr); }, nullptr, {}, -13},
        {"GetWWANStatus third null", [](int* o) { return GetWWANStatus(o, o + 1, nullptr); }, nullptr, {}, -13},
        {"GetWWANStatus first null", [](int* o) { return GetWWANStatus(nullptr, o + 1, o + 2); }, nullptr, {}, -13},
        {"GetWiFiStatus fourth null", [](int* o) { return GetWiFiStatus(o, o + 1, o + 2, nullptr); }, nullptr, {},
         -13},
        {"GetBTStatus null", [](int*) { return GetBTStatus(nullptr); }, nullptr, {}, -13},
        {"GetGPSStatus null", [](int*) { return GetGPSStatus(nullptr); }, nullptr, {}, -13},
        {"GetUSBStatus null", [](int*) { return GetUSBStatus(nullptr); }, nullptr, {}, -13},
        {"GetWatchdogConfig second null", [](int* o) { return GetWatchdogConfig(o, nullptr); }, nullptr, {}, -13},
    });
}

// A setter hands back the board's status byte unchanged and zero-extended, so FF arrives as 255
// and cannot be confused with the negative error codes. An answer of the wrong length gives 0
// instead, even if its first byte is 01. A caller therefore cannot tell a status of 0 from a
// malformed answer.
TEST_F(ModulesTest, StatusBytesAndWrongLengthsComeBackAsTheyAre) {
    // The length must match exactly: one byte for setters, WWAN and SIM, two for the watchdog. A
    // lone 80 is not taken as "enabled, timeout unknown", and the extra byte in 0A 0A is not just
    // ignored.
    run({
        {"set status 2", [](int*) { return SetBTControl(1); }, "f1 00 03 17 01 6a f2", answerData("02"), 2},
        {"set status FF", [](int*) { return SetWatchdogTimer(255); }, "f1 00 03 1d ff 42 f2", answerData("FF"), 255},
        {"set status 0", [](int*) { return SetUSBControl(0); }, "f1 00 03 19 00 46 f2", answerData("00"), 0},
        {"set answer of two bytes", [](int*) { return SetGPSControl(1); }, "f1 00 03 18 01 ca f2",
         answerData("01 01"), 0},
        {"watchdog answer of one byte", [](int* o) { return GetWatchdogConfig(o, o + 1); }, "f1 00 02 1c 68 f2",
         answerData("80"), 0},
        {"WWAN answer of two bytes", [](int* o) { return GetWWANStatus(o, o + 1, o + 2); }, "F1 00 02 15 56 F2",
         answerData("0A 0A"), 0},
        {"SIM answer of two bytes", [](int* o) { return GetSIMCardStatus(1, o); }, "F1 00 02 2D 01 58 F2",
         answerData("01 00"), 0},
    });
}

// The connection check comes before all argument checks. Many of these calls carry arguments that
// would give -6 or -13 on an open connection, such as GetSIMCardStatus(7, nullptr), and must still
// give -1.
TEST_F(ModulesTest, WithoutConnectionEveryExportGivesMinusOneFirst) {
    // Left uninitialized on purpose of the call alone: only the addresses are passed, and no value
    // is read here.
    int v[4];
    expectNotConnected({
        [&] { return GetWWANStatus(v, v + 1, v + 2); },
        [] { return SetWWANControl(2, 2, 2); },
        [] { return GetWiFiStatus(nullptr, nullptr, nullptr, nullptr); },
        [] { return SetWiFiControl(0, 0, 0, 0); },
        [] { return GetBTStatus(nullptr); },
        [] { return SetBTControl(5); },
        [] { return GetGPSStatus(nullptr); },
        [] { return SetGPSControl(1); },
        [] { return GetUSBStatus(nullptr); },
        [] { return SetUSBControl(1); },
        [] { return GetSIMCardStatus(7, nullptr); },
        [] { return SetSIMCardSelect(7, 7); },
        [] { return GetWatchdogConfig(nullptr, nullptr); },
        [] { return SetWatchdogControl(1); },
        [] { return SetWatchdogTimer(0); },
    });
}

// Runs setters and getters against the simulated board's own state, without scripted answers. The
// steps build on each other: the raw bytes checked at the end are the result of the calls above
// them.
TEST_F(ModulesTest, TheBoardKeepsWhatIsSetAndReportsItBack) {
    // -1 is no valid switch value, so a getter that returned 1 without writing its outputs would
    // fail the first comparison.
    int a = -1, b = -1, c = -1, d = -1;
    // A fresh board: both WWAN modules on without wake-up, WiFi all on, watchdog off at 60 s.
    ASSERT_EQ(GetWWANStatus(&a, &b, &c), 1);
    EXPECT_EQ((std::vector{a, b, c}), (std::vector{1, 0, 1}));
    ASSERT_EQ(GetWatchdogConfig(&a, &b), 1);
    EXPECT_EQ((std::vector{a, b}), (std::vector{0, 60}));

    // The opposite of the fresh state for the first two switches, so that a swap of the two
    // modules' or the wake-up bit would show.
    ASSERT_EQ(SetWWANControl(0, 1, 1), 1);
    ASSERT_EQ(GetWWANStatus(&a, &b, &c), 1);
    EXPECT_EQ((std::vector{a, b, c}), (std::vector{0, 1, 1}));

    // Alternating values tell neighbouring switches apart.
    ASSERT_EQ(SetWiFiControl(0, 1, 0, 1), 1);
    ASSERT_EQ(GetWiFiStatus(&a, &b, &c, &d), 1);
    EXPECT_EQ((std::vector{a, b, c, d}), (std::vector{0, 1, 0, 1}));

    // The three setters share the signature int(int), so one loop switches them all off; they are
    // read back only afterwards, each through its own getter.
    for (int (*setOne)(int) : {SetBTControl, SetGPSControl, SetUSBControl}) ASSERT_EQ(setOne(0), 1);
    ASSERT_EQ(GetBTStatus(&a), 1);
    ASSERT_EQ(GetGPSStatus(&b), 1);
    ASSERT_EQ(GetUSBStatus(&c), 1);
    EXPECT_EQ((std::vector{a, b, c}), (std::vector{0, 0, 0}));

    // Each WWAN module has its own SIM choice.
    ASSERT_EQ(SetSIMCardSelect(1, 1), 1);
    // Only module 1 was given a choice, so module 0 must still report 0. A single shared setting
    // would give 1 for both.
    ASSERT_EQ(GetSIMCardStatus(0, &a), 1);
    ASSERT_EQ(GetSIMCardStatus(1, &b), 1);
    EXPECT_EQ((std::vector{a, b}), (std::vector{0, 1}));

    // Enable and timeout are written apart and read together.
    ASSERT_EQ(SetWatchdogTimer(30), 1);
    // Enabling comes after the timeout was set, and the 30 must survive it: the enable write
    // carries no timeout of its own.
    ASSERT_EQ(SetWatchdogControl(1), 1);
    ASSERT_EQ(GetWatchdogConfig(&a, &b), 1);
    EXPECT_EQ((std::vector{a, b}), (std::vector{1, 30}));

    // Reading back through the getters would not notice a bit that setter and getter both misplace
    // in the same way, so the stored bytes are compared as well. WWAN (0,1,1) is bit 0 + bit 3 =
    // 09, WiFi (0,1,0,1) is bit 1 + bit 4 = 12, and the enabled watchdog is bit 7 = 80.
    board->withState([](sim::BoardState& s) {
        EXPECT_EQ(s.modules.wwan, 0x09);
        EXPECT_EQ(s.modules.wifi, 0x12);
        EXPECT_EQ(s.modules.watchdogControl, 0x80);
    });
}

// Requests the exports never send (their checks stop them), put on the line
// through the transaction itself: the board answers status 0 and keeps its state.
TEST_F(ModulesTest, TheBoardRefusesSettingsItCannotApply) {
    using protocol::Item;
    // Several values combine valid bits with one that has no meaning: 1F is the full WiFi setting
    // 1B plus bit 2, 03 is USB on plus bit 0, 81 is watchdog on plus bit 0. The board must refuse
    // the whole byte, not mask it and apply the rest. Timer 2 is one below the lowest accepted
    // value, and a SIM selection needs both its bytes, module and choice.
    const std::vector<RefusedSetting> refused = {
        {"WWAN bit 2", Item::SetWWANControl, {0x04}},
        {"WWAN without data", Item::SetWWANControl, {}},
        {"WiFi bit 2", Item::SetWiFiControl, {0x1F}},
        {"GPS 2", Item::SetGPSControl, {0x02}},
        {"USB bit 0", Item::SetUSBControl, {0x03}},
        {"watchdog bit 0", Item::SetWatchdogControl, {0x81}},
        {"watchdog timer 2", Item::SetWatchdogTimer, {0x02}},
        {"SIM module 2", Item::SetSIMCardSelect, {0x02, 0x00}},
        {"SIM choice 2", Item::SetSIMCardSelect, {0x00, 0x02}},
        {"SIM without the choice", Item::SetSIMCardSelect, {0x01}},
    };
    // A copy by value, taken before the first refused request; a reference into the board's state
    // would follow any change and make the comparisons below meaningless.
    const sim::ModulesState before = board->withState([](sim::BoardState& s) { return s.modules; });
    expectRefused(refused);
    // Status 0 alone does not prove that nothing was applied, so the fields these requests aim at
    // are compared with the copy.
    board->withState([&](sim::BoardState& s) {
        EXPECT_EQ(s.modules.wwan, before.wwan);
        EXPECT_EQ(s.modules.wifi, before.wifi);
        EXPECT_EQ(s.modules.gps, before.gps);
        EXPECT_EQ(s.modules.usb, before.usb);
        EXPECT_EQ(s.modules.watchdogControl, before.watchdogControl);
        EXPECT_EQ(s.modules.watchdogTimeout, before.watchdogTimeout);
        // Both modules matter: the choice 2 was aimed at module 0, and the request lacking a
        // choice at module 1.
        EXPECT_EQ(s.modules.simOfWwan[0], before.simOfWwan[0]);
        EXPECT_EQ(s.modules.simOfWwan[1], before.simOfWwan[1]);
    });
}

}  // namespace
}  // namespace korvane::testing
