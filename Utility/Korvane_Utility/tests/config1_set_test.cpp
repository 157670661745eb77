// The "Set" buttons of the "Config 1" page against the simulated board: each
// sends its setter with the page's choices, reports the outcome in the
// status line and reads its group back only on success. One window serves
// every case, as one technician would use it.
#include <QTest>

#include <memory>

#include "support/page_checks.h"
#include "support/qt_test_main.h"
#include "support/utility_session.h"

using namespace korvane::utility;
using namespace korvane::utility::testing;
using korvane::sim::Fault;
using korvane::sim::FaultKind;
using korvane::sim::Frame;

namespace {

// Runs a table of button presses on page 0 through runSetCase(), on one session created in
// initTestCase() and dropped in cleanupTestCase(). A row picks combo items, may queue faults, and
// lists the frames, the status text and the field texts that must follow. Board and page keep
// their state from row to row, so the order of the table matters.
constexpr uint8_t kGet = 0x02, kSet = 0x03;

// The setter reaches the board but is answered with a failure, so the row lists no read-back
// frame.
const Fault kRefused{FaultKind::Status, 0, {}};
// The setter is sent and gets no answer; the page must report this like a refusal.
const Fault kSilent{FaultKind::NoAnswer, 0, {}};

// "watchdog" expects 60 Sec because no time-out has been set yet, and "time-out 30" expects Enable
// because of the watchdog row before it. In "WWAN" 1006 is bit 1, 1009 bit 0 and 1008 bit 3, so 0,
// 1, 1 give 1 + 8 = 0x09. Both WiFi rows carry 0x18, the two power bits, beside the choices.
// Time-outs send index + 3 (27 gives 0x1E) and are read back through 0x1C. SIM rows send the
// module index, then the index within its pair.
const SetCase kCases[] = {
    {"WWAN", 1002, {{1006, 0, nullptr}, {1009, 1, nullptr}, {1008, 1, nullptr}}, {},
     {mcuFrame(kSet, 0x15, {0x09}), mcuFrame(kGet, 0x15)}, "Set WWAN Control Success.", {1010, 1015, 1012},
     {{1010, "Disable"}, {1015, "Enable"}, {1012, "Enable"}}},
    {"WWAN refused", 1002, {{1006, 1, nullptr}, {1009, 0, nullptr}, {1008, 0, nullptr}}, {kRefused},
     {mcuFrame(kSet, 0x15, {0x02})}, "Set WWAN Control Failed!!!", {1010, 1015, 1012}, {}},
    {"WWAN typed", 1002, {{1006, 1, nullptr}, {1009, 0, "on"}, {1008, 1, nullptr}}, {}, {},
     "Set WWAN Control Failed!!!", {1010, 1015, 1012}, {}},
    {"WiFi", 1007, {{1011, 1, nullptr}, {1013, 0, nullptr}}, {},
     {mcuFrame(kSet, 0x16, {0x19}), mcuFrame(kGet, 0x16)}, "Set WiFi Control Success.", {1020, 1022},
     {{1020, "Enable"}, {1022, "Disable"}}},
    {"WiFi both off, still powered", 1007, {{1011, 0, nullptr}, {1013, 0, nullptr}}, {},
     {mcuFrame(kSet, 0x16, {0x18}), mcuFrame(kGet, 0x16)}, "Set WiFi Control Success.", {1020, 1022},
     {{1020, "Disable"}, {1022, "Disable"}}},
    {"Bluetooth", 1014, {{1019, 0, nullptr}}, {}, {mcuFrame(kSet, 0x17, {0x00}), mcuFrame(kGet, 0x17)},
     "Set BT Control Success.", {1026}, {{1026, "Disable"}}},
    {"GPS", 1017, {{1021, 0, nullptr}}, {}, {mcuFrame(kSet, 0x18, {0x00}), mcuFrame(kGet, 0x18)},
     "Set GPS Control Success.", {1027}, {{1027, "Disable"}}},
    {"GPS unanswered", 1017, {{1021, 1, nullptr}}, {kSilent}, {mcuFrame(kSet, 0x18, {0x01})},
     "Set GPS Control Failed!!!", {1027}, {}},
    {"watchdog", 1024, {{1023, 1, nullptr}}, {}, {mcuFrame(kSet, 0x1C, {0x80}), mcuFrame(kGet, 0x1C)},
     "Set Watchdog Control Success.", {1018, 1028}, {{1018, "Enable"}, {1028, "60 Sec"}}},
    {"time-out 30", 1030, {{1029, 27, nullptr}}, {}, {mcuFrame(kSet, 0x1D, {0x1E}), mcuFrame(kGet, 0x1C)},
     "Set Watchdog Timer Success.", {1018, 1028}, {{1018, "Enable"}, {1028, "30 Sec"}}},
    {"time-out 255", 1030, {{1029, 252, nullptr}}, {}, {mcuFrame(kSet, 0x1D, {0xFF}), mcuFrame(kGet, 0x1C)},
     "Set Watchdog Timer Success.", {1018, 1028}, {{1028, "255 Sec"}}},
    // No item selected: index -1, plus 3 gives 2, which the library refuses.
    {"time-out typed", 1030, {{1029, 0, "45"}}, {}, {}, "Set Watchdog Timer Failed!!!", {1018, 1028}, {}},
    {"SIM card 2 on WWAN 2", 1047, {{1016, 1, nullptr}, {1046, 0, nullptr}}, {},
     {mcuFrame(kSet, 0x2D, {0x01, 0x00}), mcuFrame(kGet, 0x2D, {0x01})}, "Set SIM Card Select Success.", {1025},
     {{1025, "WWAN 2 (CN12) => SIM Card 2"}}},
    {"SIM card 3 on WWAN 2", 1047, {{1016, 1, nullptr}, {1046, 1, nullptr}}, {},
     {mcuFrame(kSet, 0x2D, {0x01, 0x01}), mcuFrame(kGet, 0x2D, {0x01})}, "Set SIM Card Select Success.", {1025},
     {{1025, "WWAN 2 (CN12) => SIM Card 3"}}},
    {"SIM card 2 on WWAN 1", 1047, {{1016, 0, nullptr}, {1046, 1, nullptr}}, {},
     {mcuFrame(kSet, 0x2D, {0x00, 0x01}), mcuFrame(kGet, 0x2D, {0x00})}, "Set SIM Card Select Success.", {1025},
     {{1025, "WWAN 1 (CN11) => SIM Card 2"}}},
    {"SIM card typed", 1047, {{1016, 0, nullptr}, {1046, 0, "SIM Card 9"}}, {}, {},
     "Set SIM Card Select Failed!!!", {1025}, {}},
};

}  // namespace

class Config1SetTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void setButtons_data();
    void setButtons();

private:
    std::unique_ptr<UtilitySession> session_;
};

// A failure or skip here keeps Qt Test from running the rows, so setButtons() can rely on
// session_.
void Config1SetTest::initTestCase() {
    KORVANE_REQUIRE_PRIVATE_DEV();
    session_ = std::make_unique<UtilitySession>();
    session_->start();
    // The polling run must be over before a row starts, or its queries would mix with the frames
    // that the row compares.
    QVERIFY(session_->waitForFirstPolling());
}

// Ends the session within the test run rather than in the test object's destructor; on an empty
// pointer reset() does nothing.
void Config1SetTest::cleanupTestCase() { session_.reset(); }

void Config1SetTest::setButtons_data() { addRowsByName(kCases); }

void Config1SetTest::setButtons() {
    QFETCH(int, row);
    runSetCase(*session_, 0, kCases[row]);
}

KORVANE_QTEST_MAIN(Config1SetTest)
#include "config1_set_test.moc"
