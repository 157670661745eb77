// The setters of the "Battery" page against the simulated battery pack:
// "Set" for the outputs and for the delay time, and "Save". Each sends its
// command with the page's choices, reports the outcome in the status line
// and reads its group back only on success. One window serves every case,
// as one technician would use it.
#include <QComboBox>
#include <QTest>

#include <memory>

#include "support/battery_pack_access.h"
#include "support/page_checks.h"
#include "support/qt_test_main.h"
#include "support/utility_session.h"

using namespace korvane::utility;
using namespace korvane::utility::testing;
using korvane::sim::BoardState;
using korvane::sim::Frame;

namespace {

constexpr uint8_t kGet = 0x02, kSet = 0x03;

// A setter of the pack: the answers are the pack's, inside the relay.
struct PackSetCase {
    const char* name;
    int button;
    std::vector<Choice> choices;
    std::vector<uint8_t> packAnswer;  // replaces the pack's answer to the command, when given
    std::vector<Frame> requests;      // the command, then the read-back if any
    const char* status;
    std::vector<int> group;  // the fields of the button's group
    Fields readBack;         // their texts after a success
};

const std::vector<int> kMDOFields = {1015, 1018};
const std::vector<int> kDelayTimeFields = {1036};

const PackSetCase kCases[] = {
    {"MDO high, low", 1007, {{1006, 1, nullptr}, {1008, 0, nullptr}}, {},
     {packFrame(kPackMcu, kSet, 0x21, {0x01}), packFrame(kPackMcu, kGet, 0x21)}, "Set MCU GPO Success.", kMDOFields,
     {{1015, "High"}, {1018, "Low"}}},
    {"MDO both high", 1007, {{1006, 1, nullptr}, {1008, 1, nullptr}}, {},
     {packFrame(kPackMcu, kSet, 0x21, {0x03}), packFrame(kPackMcu, kGet, 0x21)}, "Set MCU GPO Success.", kMDOFields,
     {{1015, "High"}, {1018, "High"}}},
    {"MDO low, high", 1007, {{1006, 0, nullptr}, {1008, 1, nullptr}}, {},
     {packFrame(kPackMcu, kSet, 0x21, {0x02}), packFrame(kPackMcu, kGet, 0x21)}, "Set MCU GPO Success.", kMDOFields,
     {{1015, "Low"}, {1018, "High"}}},
    {"MDO typed", 1007, {{1006, 1, nullptr}, {1008, 0, "High"}}, {}, {}, "Set MCU GPO Failed!!!", kMDOFields, {}},
    {"MDO refused", 1007, {{1006, 0, nullptr}, {1008, 0, nullptr}}, packSetAnswer(kPackMcu, 0x21, 0x00),
     {packFrame(kPackMcu, kSet, 0x21, {0x00})}, "Set MCU GPO Failed!!!", kMDOFields, {}},
    {"delay time 45 Mins", 1030, {{1009, 5, nullptr}}, {},
     {packFrame(kSmartBattery, kSet, 0x0B, {0x05}), packFrame(kSmartBattery, kGet, 0x0B)},
     "Set Delay Time Control Success.", kDelayTimeFields, {{1036, "45 Mins"}}},
    {"delay time 10 Mins", 1030, {{1009, 1, nullptr}}, {},
     {packFrame(kSmartBattery, kSet, 0x0B, {0x01}), packFrame(kSmartBattery, kGet, 0x0B)},
     "Set Delay Time Control Success.", kDelayTimeFields, {{1036, "10 Mins"}}},
    {"delay time refused", 1030, {{1009, 2, nullptr}}, packSetAnswer(kSmartBattery, 0x0B, 0x00),
     {packFrame(kSmartBattery, kSet, 0x0B, {0x02})}, "Set Delay Time Control Failed!!!", kDelayTimeFields, {}},
    {"delay time typed", 1030, {{1009, 0, "240 Mins"}}, {}, {}, "Set Delay Time Control Failed!!!",
     kDelayTimeFields, {}},
    {"save", 1024, {}, {}, {packFrame(kPackMcu, kSet, 0x20, {0x01})}, "Update Flash Success.", {}, {}},
    {"save refused", 1024, {}, packSetAnswer(kPackMcu, 0x20, 0x00), {packFrame(kPackMcu, kSet, 0x20, {0x01})},
     "Update Flash Failed!!!", {}, {}},
};

}  // namespace

class BatterySetTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void setButtons_data();
    void setButtons();

private:
    std::unique_ptr<UtilitySession> session_;
};

void BatterySetTest::initTestCase() {
    KORVANE_REQUIRE_PRIVATE_DEV();
    session_ = std::make_unique<UtilitySession>();
    openBatteryPage(*session_);
    QVERIFY(session_->waitForPolling(kBatteryPage));
}

void BatterySetTest::cleanupTestCase() { session_.reset(); }

void BatterySetTest::setButtons_data() { addRowsByName(kCases); }

void BatterySetTest::setButtons() {
    QFETCH(int, row);
    const PackSetCase& c = kCases[row];
    UtilitySession& session = *session_;

    prepareSetClick(session, kBatteryPage, c.choices, c.group);
    if (!c.packAnswer.empty()) session.board()->scriptReply(c.packAnswer);
    const unsigned flashUpdates = session.board()->withState([](BoardState& s) { return s.pack.flashUpdates; });

    QTest::mouseClick(session.button(kBatteryPage, c.button), Qt::LeftButton);

    QCOMPARE(packRequests(session), c.requests);
    verifySetOutcome(session, kBatteryPage, c.status, c.group, c.readBack);
    if (c.button == 1024 && c.packAnswer.empty()) {
        const unsigned now = session.board()->withState([](BoardState& s) { return s.pack.flashUpdates; });
        QCOMPARE(now, flashUpdates + 1);
    }
}

KORVANE_QTEST_MAIN(BatterySetTest)
#include "battery_set_test.moc"
