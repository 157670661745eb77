// A request of every family of the DLL's exports, answered by the simulated
// board with its start-up values, and a setting of each kind read back.
#include <functional>

#include "link_fixture.h"

namespace korvane::wine {
namespace {

using FamilyTest = ConnectedTest;

TEST_F(FamilyTest, ARequestOfEveryFamilyIsAnsweredAndDecoded) {
    struct Case {
        const char* family;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"versions", [] {
             int v = -1;
             EXPECT_EQ(GetHWVersion(&v), 1);
             EXPECT_EQ(v, 2);
         }},
        {"modules", [] {
             int wwan1 = -1, wakeup = -1, wwan2 = -1;
             EXPECT_EQ(GetWWANStatus(&wwan1, &wakeup, &wwan2), 1);
             EXPECT_EQ(wwan1, 1);
             EXPECT_EQ(wakeup, 0);
             EXPECT_EQ(wwan2, 1);
         }},
        {"vehicle I/O", [] {
             int in[4] = {-1, -1, -1, -1};
             EXPECT_EQ(GetMDIStatus(&in[0], &in[1], &in[2], &in[3]), 1);
             EXPECT_EQ(in[0], 1);
             EXPECT_EQ(in[1], 0);
             EXPECT_EQ(in[2], 1);
             EXPECT_EQ(in[3], 0);
         }},
        {"power and RTC", [] {
             int h = -1, m = -1, s = -1;
             EXPECT_EQ(GetAlarmTimer(&h, &m, &s), 1);
             EXPECT_EQ(h, 6);
             EXPECT_EQ(m, 30);
             EXPECT_EQ(s, 0);
         }},
        {"G-sensor", [] {
             unsigned char id = 0;
             EXPECT_EQ(GetGsensorData(0, &id, 1), 1);
             EXPECT_EQ(id, 0xE5);
         }},
        {"PoE controller", [] {
             int first = -1, second = -1;
             EXPECT_EQ(GetPSEFWVersion(&first, &second), 1);
             EXPECT_EQ(first, 1);
             EXPECT_EQ(second, 5);
         }},
        {"battery pack, relayed", [] {
             int v = -1;
             EXPECT_EQ(ExBat_GetMCUVersion(&v), 1);
             EXPECT_EQ(v, 7);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family);
        c.check();
    }
}

TEST_F(FamilyTest, SettingsOfTheBoardAndOfThePackAreReadBack) {
    // The worked example: 00 03 15 0A on the line, status 1, read back.
    ASSERT_EQ(SetWWANControl(1, 0, 1), 1);
    ASSERT_EQ(SetWWANControl(0, 1, 0), 1);
    int wwan1 = -1, wakeup = -1, wwan2 = -1;
    ASSERT_EQ(GetWWANStatus(&wwan1, &wakeup, &wwan2), 1);
    EXPECT_EQ(wwan1, 0);
    EXPECT_EQ(wakeup, 1);
    EXPECT_EQ(wwan2, 0);
    EXPECT_NE(peer("received").find("F1 00 03 15 0A 16 F2"), std::string::npos);

    ASSERT_EQ(ExBat_SetMDOControl(1, 0), 1);
    int mdo1 = -1, mdo2 = -1;
    ASSERT_EQ(ExBat_GetMDOStatus(&mdo1, &mdo2), 1);
    EXPECT_EQ(mdo1, 1);
    EXPECT_EQ(mdo2, 0);
}

// The relay answer carries the pack's own frame inside (F1 and F2 stuffed
// as F0 01 and F0 02 on the line); the library checks that inner frame.
TEST_F(FamilyTest, ARelayedAnswerIsCheckedInside) {
    struct Case {
        const char* what;
        const char* wire;
        int result;
    } cases[] = {
        {"well formed, version 7", "F1 80 06 01 07 F0 01 00 02 01 07 86 F0 02 20 F2", 1},
        {"wrong inner CRC", "F1 80 06 01 07 F0 01 00 02 01 07 87 F0 02 F6 F2", -8},
        {"no inner start marker", "F1 80 06 01 07 00 00 02 01 07 86 F0 02 32 F2", -7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        peer(std::string("rawreply ") + c.wire);
        int v = -1;
        EXPECT_EQ(ExBat_GetMCUVersion(&v), c.result);
        EXPECT_EQ(v, c.result == 1 ? 7 : -1);
    }
    // The request went out as the worked example of the relay.
    EXPECT_EQ(peer("received").substr(0, 47), "F1 80 06 01 08 00 F0 01 00 02 01 AC F0 02 FC F2");
}

TEST_F(FamilyTest, ARelayedRequestWithoutThePackTimesOutAfterTwoSeconds) {
    peer("pack absent");
    int v = -1;
    const auto start = Clock::now();
    EXPECT_EQ(ExBat_GetMCUVersion(&v), -4);
    EXPECT_GE(since(start).count(), 1900);
    EXPECT_LT(since(start).count(), 5000);
    EXPECT_EQ(v, -1);
}

}  // namespace
}  // namespace korvane::wine
