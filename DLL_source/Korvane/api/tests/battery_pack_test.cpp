// The battery pack's exports: the inner request each sends through the
// relay, the decoding of its answers, the checks of the inner answer, and the
// pack's alarm arriving while a request waits.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Korvane.h"
#include "api/tests/callback_recorder.h"
#include "board/battery_pack.h"
#include "board/events.h"
#include "testing/board_fixture.h"

namespace korvane::testing {
namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr int kUntouched = -777;

class BatteryPackTest : public CallbackTest {
protected:
    // The inner payloads (without their CRC byte) of the relay requests the
    // board received since the last clear.
    std::vector<Bytes> innerRequests() {
        std::vector<Bytes> inner;
        for (const sim::Frame& f : board->received()) {
            Bytes payload;
            EXPECT_TRUE(sim::decodeRelayRequest(f, &payload)) << sim::describe(f);
            inner.push_back(payload);
        }
        return inner;
    }

    // The relay answers with this inner payload (its CRC is added).
    void packAnswers(const char* innerPayload) {
        board->scriptReply(sim::relayFrame(sim::innerFrame(hex(innerPayload))).data);
    }

    // Nothing went on the line before this request: a refused call sent nothing.
    void expectNothingSent() {
        int version = 0;
        ASSERT_EQ(GetMCUVersion(&version), 1);
        EXPECT_EQ(wire(), hex("F1 00 02 01 AC F2")) << "a refused call put bytes on the line";
    }
};

// A call with up to two out-values, preset to kUntouched.
using Call = std::function<int(int* out)>;

struct Query {
    const char* name;
    Call call;
    const char* inner;  // the inner request's payload
    std::vector<int> outputs;  // for the state of distinctivePack()

    // Queries with two out-values get them as out[0] and out[1]; a single
    // null pointer can only be passed to the others.
    bool hasOneOutput() const { return outputs.size() < 2; }
};

void distinctivePack(sim::PackState& p) {
    p.mcuVersion = 7;
    p.hwVersion = 2;
    p.dtpVersion = 13;
    p.blVersion = 4;
    p.ignition = 0;
    p.supplyMillivolts = 12345;
    p.temperature = -10;
    p.powerType = 1;
    p.powerRange = 1;
    p.outputs = 0x02;
    p.backupChargeState = 3;
    p.batteryMillivolts = 16800;
    p.batteryTemperature = -20;
    p.batteryStatus = 0xC0A5;  // above 0x7FFF: unsigned
    p.batteryCapacity = 200;   // above 0x7F: unsigned
    p.batteryCurrent = -1000;
    p.lowThreshold = 1050;
    p.highThreshold = 1460;
    p.delayTimeIndex = 4;
}

const std::vector<Query>& queries() {
    static const std::vector<Query> q = {
        {"ExBat_GetMCUVersion", [](int* o) { return ExBat_GetMCUVersion(o); }, "00 02 01", {7}},
        {"ExBat_GetHWVersion", [](int* o) { return ExBat_GetHWVersion(o); }, "00 02 02", {2}},
        {"ExBat_GetDTPVersion", [](int* o) { return ExBat_GetDTPVersion(o); }, "00 02 03", {13}},
        {"ExBat_GetBLVersion", [](int* o) { return ExBat_GetBLVersion(o); }, "00 02 04", {4}},
        {"ExBat_GetIgnitionStatus", [](int* o) { return ExBat_GetIgnitionStatus(o); }, "00 02 0A", {0}},
        {"ExBat_GetSupplyVoltage", [](int* o) { return ExBat_GetSupplyVoltage(o); }, "00 02 0B", {12345}},
        {"ExBat_GetSystemTemperature", [](int* o) { return ExBat_GetSystemTemperature(o); }, "00 02 0C", {-10}},
        {"ExBat_GetPowerType", [](int* o) { return ExBat_GetPowerType(o); }, "00 02 10", {1}},
        {"ExBat_GetPowerRange", [](int* o) { return ExBat_GetPowerRange(o); }, "00 02 12", {1}},
        {"ExBat_GetMDOStatus", [](int* o) { return ExBat_GetMDOStatus(o, o + 1); }, "00 02 21", {0, 1}},
        {"ExBat_GetBackupBatteryStatus", [](int* o) { return ExBat_GetBackupBatteryStatus(o); }, "0A 02 01", {3}},
        {"ExBat_GetSmartBatteryVoltage", [](int* o) { return ExBat_GetSmartBatteryVoltage(o); }, "0A 02 02",
         {16800}},
        {"ExBat_GetSmartBatteryTemperature", [](int* o) { return ExBat_GetSmartBatteryTemperature(o); },
         "0A 02 03", {-20}},
        {"ExBat_GetSmartBatteryStatus", [](int* o) { return ExBat_GetSmartBatteryStatus(o); }, "0A 02 04",
         {0xC0A5}},
        {"ExBat_GetSmartBatteryCapacity", [](int* o) { return ExBat_GetSmartBatteryCapacity(o); }, "0A 02 05",
         {200}},
        {"ExBat_GetSmartBatteryCurrent", [](int* o) { return ExBat_GetSmartBatteryCurrent(o); }, "0A 02 06",
         {-1000}},
        {"ExBat_GetThresholdSetting", [](int* o) { return ExBat_GetThresholdSetting(o, o + 1); }, "0A 02 0A",
         {1050, 1460}},
        {"ExBat_GetDelayTimeStatus", [](int* o) { return ExBat_GetDelayTimeStatus(o); }, "0A 02 0B", {4}},
        // The delay time counts; its own test reads it.
        {"ExBat_GetDelayTimeNow", [](int* o) { return ExBat_GetDelayTimeNow(o); }, "0A 02 0C", {}},
    };
    return q;
}

const Query& query(const std::string& name) {
    for (const Query& q : queries())
        if (name == q.name) return q;
    throw std::logic_error(name);
}

// Runs a call with both out-values preset; returns its result.
int run(const Call& call, int (&out)[2]) {
    out[0] = out[1] = kUntouched;
    return call(out);
}

TEST_F(BatteryPackTest, TheVersionRequestGoesOutAsTheWorkedExample) {
    int version = 0;
    EXPECT_EQ(ExBat_GetMCUVersion(&version), 1);
    EXPECT_EQ(version, 7);
    EXPECT_EQ(wire(), hex("F1 80 06 01 08 00 F0 01 00 02 01 AC F0 02 FC F2"));
}

TEST_F(BatteryPackTest, EveryQueryAsksItsItemAndDecodesThePacksValue) {
    board->withState([](sim::BoardState& s) { distinctivePack(s.pack); });
    for (const Query& q : queries()) {
        SCOPED_TRACE(q.name);
        board->clearReceived();
        int out[2];
        ASSERT_EQ(run(q.call, out), 1);
        EXPECT_EQ(innerRequests(), std::vector<Bytes>{hex(q.inner)});
        for (size_t i = 0; i < q.outputs.size(); ++i) EXPECT_EQ(out[i], q.outputs[i]) << "out-value " << i;
    }
}

TEST_F(BatteryPackTest, AnswersAreDecodedSignedOrUnsignedAsEachItemIs) {
    struct Case {
        const char* query;
        const char* inner;  // the pack's inner answer payload
        std::vector<int> outputs;
    } cases[] = {
        {"ExBat_GetSmartBatteryCurrent", "0A 02 06 18 FC", {-1000}},
        {"ExBat_GetSmartBatteryCurrent", "0A 02 06 FF 7F", {32767}},
        {"ExBat_GetSmartBatteryTemperature", "0A 02 03 F6", {-10}},
        {"ExBat_GetSystemTemperature", "00 02 0C 80", {-128}},
        {"ExBat_GetSystemTemperature", "00 02 0C 7F", {127}},
        {"ExBat_GetSupplyVoltage", "00 02 0B FF FF", {65535}},
        {"ExBat_GetSmartBatteryStatus", "0A 02 04 00 80", {32768}},
        {"ExBat_GetSmartBatteryCapacity", "0A 02 05 FF", {255}},
        {"ExBat_GetThresholdSetting", "0A 02 0A 18 FC E8 03", {-1000, 1000}},
        {"ExBat_GetDelayTimeNow", "0A 02 0C FF FF", {-1}},
        {"ExBat_GetMDOStatus", "00 02 21 03", {1, 1}},
        {"ExBat_GetMDOStatus", "00 02 21 FD", {1, 0}},  // bits 0 and 1 only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.query) + " <= " + c.inner);
        packAnswers(c.inner);
        int out[2];
        ASSERT_EQ(run(query(c.query).call, out), 1);
        for (size_t i = 0; i < c.outputs.size(); ++i) EXPECT_EQ(out[i], c.outputs[i]) << "out-value " << i;
    }
}

TEST_F(BatteryPackTest, SetsSendTheirDataByteAndReturnThePacksStatusByte) {
    struct Case {
        const char* name;
        std::function<int()> call;
        const char* inner;
        const char* scriptedStatus;  // nullptr: the pack's own answer
        int result;
    } cases[] = {
        {"status 0", [] { return ExBat_SetMDOControl(0, 0); }, "00 03 21 00", "00 03 21 00", 0},
        {"status 2", [] { return ExBat_SetDelayTimeControl(1); }, "0A 03 0B 01", "0A 03 0B 02", 2},
        {"status FE", [] { return ExBat_SetFlashUpdate(); }, "00 03 20 01", "00 03 20 FE", 254},
        // The pack's own answers; the last of each kind stays in its state.
        {"MDO 1 1", [] { return ExBat_SetMDOControl(1, 1); }, "00 03 21 03", nullptr, 1},
        {"MDO 1 0", [] { return ExBat_SetMDOControl(1, 0); }, "00 03 21 01", nullptr, 1},
        {"MDO 0 1", [] { return ExBat_SetMDOControl(0, 1); }, "00 03 21 02", nullptr, 1},
        {"delay 0", [] { return ExBat_SetDelayTimeControl(0); }, "0A 03 0B 00", nullptr, 1},
        {"delay 5", [] { return ExBat_SetDelayTimeControl(5); }, "0A 03 0B 05", nullptr, 1},
        {"flash", [] { return ExBat_SetFlashUpdate(); }, "00 03 20 01", nullptr, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        board->clearReceived();
        if (c.scriptedStatus) packAnswers(c.scriptedStatus);
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(innerRequests(), std::vector<Bytes>{hex(c.inner)});
    }
    // The pack applied what it was sent (a scripted answer replaces only its answer).
    board->withState([](sim::BoardState& s) {
        EXPECT_EQ(s.pack.outputs, 0x02);
        EXPECT_EQ(s.pack.delayTimeIndex, 5);
        EXPECT_EQ(s.pack.flashUpdates, 2u);
    });
}

TEST_F(BatteryPackTest, RefusedArgumentsSendNothing) {
    int v = kUntouched;
    struct Case {
        const char* name;
        std::function<int()> call;
        int result;
    } cases[] = {
        {"MDO first 2", [] { return ExBat_SetMDOControl(2, 0); }, -6},
        {"MDO second 2", [] { return ExBat_SetMDOControl(0, 2); }, -6},
        {"MDO first -1", [] { return ExBat_SetMDOControl(-1, 1); }, -6},
        {"delay 6", [] { return ExBat_SetDelayTimeControl(6); }, -6},
        {"delay -1", [] { return ExBat_SetDelayTimeControl(-1); }, -6},
        {"MDO status first null", [&] { return ExBat_GetMDOStatus(nullptr, &v); }, -13},
        {"MDO status second null", [&] { return ExBat_GetMDOStatus(&v, nullptr); }, -13},
        {"thresholds low null", [&] { return ExBat_GetThresholdSetting(nullptr, &v); }, -13},
        {"thresholds high null", [&] { return ExBat_GetThresholdSetting(&v, nullptr); }, -13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.result);
    }
    for (const Query& q : queries()) {
        SCOPED_TRACE(q.name);
        if (q.hasOneOutput()) {
            EXPECT_EQ(q.call(nullptr), -13);
        }
    }
    EXPECT_EQ(v, kUntouched);
    expectNothingSent();
}

TEST_F(BatteryPackTest, WithoutConnectionEveryExportGivesMinusOneFirst) {
    Disconnect();
    int v = kUntouched;
    for (const Query& q : queries()) {
        SCOPED_TRACE(q.name);
        int out[2];
        EXPECT_EQ(run(q.call, out), -1);
        if (q.hasOneOutput()) {
            EXPECT_EQ(q.call(nullptr), -1);  // before the pointer check
        }
    }
    EXPECT_EQ(ExBat_GetMDOStatus(nullptr, &v), -1);
    EXPECT_EQ(ExBat_SetMDOControl(2, 2), -1);  // before the range check
    EXPECT_EQ(ExBat_SetDelayTimeControl(9), -1);
    EXPECT_EQ(ExBat_SetFlashUpdate(), -1);
    EXPECT_TRUE(wire().empty());
}

// The relay answer's data bytes carrying this inner payload and its CRC.
Bytes relayed(const char* innerPayload) { return sim::relayFrame(sim::innerFrame(hex(innerPayload))).data; }

TEST_F(BatteryPackTest, TheInnerAnswerMustAnswerThisItemWithItsLength) {
    struct Case {
        const char* name;
        Bytes relayData;  // the relay answer's data bytes
        int result;
        int value;
    };
    const Case cases[] = {
        {"right", relayed("00 02 0B E8 03"), 1, 1000},
        {"other device", relayed("0A 02 0B E8 03"), -7, kUntouched},
        {"other command", relayed("00 03 0B E8 03"), -7, kUntouched},
        {"other address", relayed("00 02 0C E8 03"), -7, kUntouched},
        {"wrong inner CRC", hex("08 F1 00 02 0B E8 03 BB F2"), -8, kUntouched},
        {"one data byte short", relayed("00 02 0B E8"), 0, kUntouched},
        {"one data byte over", relayed("00 02 0B E8 03 00"), 0, kUntouched},
    };
    ASSERT_EQ(cases[0].relayData, hex("08 F1 00 02 0B E8 03 BA F2"));  // the CRC the wrong one is off from
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        board->scriptReply(c.relayData);
        int mv = kUntouched;
        EXPECT_EQ(ExBat_GetSupplyVoltage(&mv), c.result);
        EXPECT_EQ(mv, c.value);
    }
    // A set answer carries exactly its status byte.
    board->scriptReply(relayed("00 03 21 01 01"));
    EXPECT_EQ(ExBat_SetMDOControl(1, 0), 0);
}

TEST_F(BatteryPackTest, AnAbsentPackGivesMinusFourAfterTheRelayTimeLimit) {
    board->withState([](sim::BoardState& s) { s.pack.present = false; });
    int v = kUntouched;
    const auto start = Clock::now();
    EXPECT_EQ(ExBat_GetBackupBatteryStatus(&v), -4);
    const auto waited = Clock::now() - start;
    // Longer than the 1000 ms of the board's own items.
    EXPECT_GE(waited, std::chrono::milliseconds(1900));
    EXPECT_LT(waited, std::chrono::milliseconds(8000));
    EXPECT_EQ(v, kUntouched);
    EXPECT_EQ(board->received().size(), 1u);  // the request did go out
    // An absent pack raises no alarms either.
    EXPECT_FALSE(sim::raisePackAlarm(*board, 0x01));
}

TEST_F(BatteryPackTest, APackAlarmWhileARequestWaitsReachesItsCallbackOnly) {
    registerRecorders();
    // The pack holds its answer; the test sends it after the alarm.
    board->withState([](sim::BoardState& s) { s.pack.present = false; });
    int capacity = kUntouched, result = 0;
    std::atomic<bool> returned{false};
    std::jthread request([&] {
        result = ExBat_GetSmartBatteryCapacity(&capacity);
        returned = true;
    });
    ASSERT_TRUE(board->waitReceived(1, 3000));

    // The alarm as the pack sends it: F1 0A 04 01 01 AA F2 inside the relay frame.
    const sim::Frame alarm = sim::relayFrame(hex("F1 0A 04 01 01 AA F2"));
    EXPECT_EQ(alarm, sim::relayFrame(sim::innerFrame({0x0A, 0x04, 0x01, 0x01})));
    board->sendFrame(alarm);
    ASSERT_TRUE(logs().packBattery.waitFor(1));
    EXPECT_EQ(logs().packBattery.values(), std::vector<int>{0x01});
    EXPECT_FALSE(returned) << "the alarm completed the request";

    board->sendFrame(sim::relayFrame(sim::innerFrame({0x0A, 0x02, 0x05, 0x42})));
    request.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(capacity, 0x42);
    EXPECT_TRUE(logs().battery.values().empty()) << "the board's own battery callback was called";
}

TEST_F(BatteryPackTest, TheDelayTimeCountsDownFromItsSetting) {
    // Index 1 is 10 minutes; made 100 s ago, 500 s are left.
    board->withState([](sim::BoardState& s) {
        s.pack.delayTimeIndex = 1;
        s.pack.delayTimeStarted = std::chrono::steady_clock::now() - std::chrono::seconds(100);
    });
    int left = kUntouched;
    ASSERT_EQ(ExBat_GetDelayTimeNow(&left), 1);
    EXPECT_LE(left, 500);
    EXPECT_GE(left, 490);

    // A new setting starts over: 5 minutes.
    ASSERT_EQ(ExBat_SetDelayTimeControl(0), 1);
    ASSERT_EQ(ExBat_GetDelayTimeNow(&left), 1);
    EXPECT_LE(left, 300);
    EXPECT_GE(left, 290);

    // Run out, it stays at 0.
    board->withState([](sim::BoardState& s) {
        s.pack.delayTimeStarted = std::chrono::steady_clock::now() - std::chrono::hours(1);
    });
    ASSERT_EQ(ExBat_GetDelayTimeNow(&left), 1);
    EXPECT_EQ(left, 0);
}

}  // namespace
}  // namespace korvane::testing
