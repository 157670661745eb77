// The "Config 3" page against the simulated board: its polling run on the
// first selection, the texts it makes of what the device reports, "?" for a
// failing group, "Get" for the power type, the "Set" buttons, and setting
// the alarm time, which sets the MCU's clock from the PC's local time first.
// One window serves every case, as one technician would use it; the polling
// run is repeated through the page's reset, as "Load Default" does.
#include <QTest>

#include <cstring>
#include <functional>
#include <memory>
#include <tuple>

#include "CDialogConfigTab3.h"
#include "board/byte_settings.h"
#include "board/families.h"
#include "platform/local_time.h"
#include "support/page_checks.h"
#include "support/qt_test_main.h"
#include "support/utility_session.h"

using namespace korvane::utility;
using namespace korvane::utility::testing;
using korvane::sim::BoardState;
using korvane::sim::Fault;
using korvane::sim::FaultKind;
using korvane::sim::Frame;
using korvane::sim::Reply;

namespace {

// Drives page 2 of one shared session through polling, reading and setting, with the PC's clock
// replaced by a fixed time so that the clock frames can be compared byte by byte. Setting the
// alarm is the one action with two setters: the clock goes first, then the alarm time, and a
// failure of the first stops the second. The reading cases reset the board's values when they are
// done, while the "Set" rows run on what the row before left.
constexpr int kPage = 2;
constexpr uint8_t kGet = 0x02, kSet = 0x03;

// Frames are compared in this order, which is not that of the addresses: 0x12 is asked first, then
// 0x10.
const std::vector<Frame> kPollingSequence = {
    mcuFrame(kGet, 0x12), mcuFrame(kGet, 0x10), mcuFrame(kGet, 0x11), mcuFrame(kGet, 0x13), mcuFrame(kGet, 0x1B),
};

// The fields of each group, by the address of its query.
const FieldGroup kGroups[] = {
    {0x12, {1001}}, {0x10, {1003}}, {0x11, {1010, 1012, 1004, 1005}}, {0x13, {1018, 1020, 1022}}, {0x1B, {1015}},
};

// Used both as combo items and as the texts read back, so the two must agree to the last space.
// The index is the option byte on the board, 0 to 3.
const char* const kVoltageLevels[] = {
    "11.5V  10.5V    23.0V   21.0V",
    "12.0V  11.0V    24.0V   22.0V",
    "12.5V  11.0V    25.0V   22.0V",
    "12.5V  11.5V    25.0V   23.0V",
};

// A row sets just the values it is about. showsWhatTheDeviceReports() resets the device first, so
// the others are at their initial values.
struct Reading {
    const char* name;
    std::function<void(BoardState&)> device;
    Fields fields;
};

// What the device reports, and the texts a polling run makes of it. The
// delay byte holds the power-off index in bits 0-2, the power-on index in
// bits 3-5, the delay-off enable in bit 6 and the delay-on enable in bit 7.
const Reading kReadings[] = {
    {"bench values",
     [](BoardState& s) {
         // The initial delay byte has to decode to index 2 for power-off, index 1 for power-on and
         // delay-off enabled: 2 + 8 + 64 = 0x4A.
         s.power = {};
         // The power type lies in the system part of the state, so resetting the power part does
         // not reach it.
         s.system.powerType = 0;
     },
     {{1001, kVoltageLevels[0]}, {1003, "9~36V(default)"}, {1010, "5 Mins"}, {1012, "30 sec"},
      {1004, "Enable"}, {1005, "Disable"}, {1018, "6"}, {1020, "30"}, {1022, "0"}, {1015, "Disable"}}},
    {"last entries",
     [](BoardState& s) {
         s.power.startupShutdown = 3;
         s.system.powerType = 3;
         // All bits are set: both indexes are 7, the last entry of their tables, and both enables
         // are on.
         s.power.delayOption = 0xFF;
         s.power.alarmHour = 23;
         s.power.alarmMinute = 59;
         s.power.alarmSecond = 59;
         s.power.rtcAlarmEnable = 1;
     },
     {{1001, kVoltageLevels[3]}, {1003, "12V"}, {1010, "18 Hours"}, {1012, "1 Hour"}, {1004, "Enable"},
      {1005, "Enable"}, {1018, "23"}, {1020, "59"}, {1022, "59"}, {1015, "Enable"}}},
    {"first delays, delay-on only",
     [](BoardState& s) {
         s.power.startupShutdown = 1;
         s.system.powerType = 1;
         // Bit 7 alone: both indexes are 0, and delay-on, shown in 1005, is the one enable that is
         // set.
         s.power.delayOption = 0x80;
         s.power.alarmHour = 0;
         s.power.alarmMinute = 0;
         s.power.alarmSecond = 0;
     },
     {{1001, kVoltageLevels[1]}, {1003, "Reserved(9~36)"}, {1010, "20 sec"}, {1012, "10 sec"},
      {1004, "Disable"}, {1005, "Enable"}, {1018, "0"}, {1020, "0"}, {1022, "0"}}},
    {"power-off 6 hours, power-on 1 minute",
     [](BoardState& s) {
         s.power.startupShutdown = 2;
         s.system.powerType = 2;
         // 00 010 110 in binary: index 6 for power-off, index 2 for power-on, both enables clear.
         s.power.delayOption = 0x16;
     },
     {{1001, kVoltageLevels[2]}, {1003, "24V"}, {1010, "6 Hours"}, {1012, "1 Min"}, {1004, "Disable"},
      {1005, "Disable"}}},
    // The library passes these bytes on unchecked.
    {"values beyond the tables",
     [](BoardState& s) {
         // 4 is the first value past the four entries, for this option as well as for the power
         // type below.
         s.power.startupShutdown = 4;
         s.system.powerType = 4;
         // Hour, minute and second are shown as plain numbers without a range check, unlike the
         // enable byte, where 2 reads "Undefined".
         s.power.alarmHour = 25;
         s.power.alarmMinute = 61;
         s.power.alarmSecond = 99;
         s.power.rtcAlarmEnable = 2;
     },
     {{1001, "Undefined"}, {1003, "Undefined"}, {1018, "25"}, {1020, "61"}, {1022, "99"}, {1015, "Undefined"}}},
    {"option and type 255",
     [](BoardState& s) {
         s.power.startupShutdown = 0xFF;
         s.system.powerType = 0xFF;
         s.power.rtcAlarmEnable = 0xFF;
     },
     {{1001, "Undefined"}, {1003, "Undefined"}, {1015, "Undefined"}}},
};

// Gives "0" up to count - 1 without leading zeros, so that item index and value agree: numbers(24)
// ends with "23". A count of 0 gives an empty list.
QStringList numbers(int count) {
    QStringList items;
    for (int i = 0; i < count; ++i) items.append(QString::number(i));
    return items;
}

struct ComboContents {
    int id;
    QStringList items;
    int selected;
};

const QStringList kSwitch = {"Disable", "Enable"};
// The choices start at 0 whatever the device reports: by the time of the check the page has polled
// and shows delay-off as Enable, yet box 1008 stands on Disable. Whoever changes one delay box and
// presses "Set" therefore sends the other three as they stand, not as the device had them.
const ComboContents kCombos[] = {
    {1006, {kVoltageLevels[0], kVoltageLevels[1], kVoltageLevels[2], kVoltageLevels[3]}, 0},
    {1008, kSwitch, 0},
    {1011, {"20 Sec", "1 Min", "5 Mins", "10 Mins", "30 Mins", "1 Hour", "6 Hours", "18 Hours"}, 0},
    {1009, kSwitch, 0},
    {1013, {"10 Sec", "30 Sec", "1Min", "5 Mins", "10 Mins", "15 Mins", "30 Mins", "1 Hour"}, 0},
    {1019, numbers(24), 0},
    {1021, numbers(60), 0},
    {1023, numbers(60), 0},
    {1016, kSwitch, 0},
};

// Answers a setter with a failure; the page must then report it and not read the group back.
const Fault kRefused{FaultKind::Status, 0, {}};
// Put before kRefused, it is spent on the clock setter, so that the refusal meets the alarm setter
// behind it.
const Fault kPassed{FaultKind::Delay, 0, {}};  // uses up a fault, changes nothing

// Power-off time, power-on time, delay-off enable and delay-on enable, all filled from the one
// byte that answers query 0x11.
const std::vector<int> kDelayFields = {1010, 1012, 1004, 1005};
const std::vector<int> kAlarmFields = {1018, 1020, 1022};

// The delay byte takes 1011 in bits 0 to 2, 1013 in bits 3 to 5, 1008 in bit 6 and 1009 in bit 7:
// power-off 6, power-on 1 and delay-off enabled give 6 + 8 + 64 = 78, which is 0x4E. Alarm rows
// begin with the clock frame, 14:05:09 as 0x0E, 0x05, 0x09. The two setters fail with different
// texts, "Set RTC Timer" for the clock and "Set Alarm Timer" for the alarm, so the status line
// tells how far a click came.
const SetCase kSetCases[] = {
    {"voltage level 2", 1002, {{1006, 2, nullptr}}, {}, {mcuFrame(kSet, 0x12, {0x02}), mcuFrame(kGet, 0x12)},
     "Set Startup Shutdown Option Success.", {1001}, {{1001, kVoltageLevels[2]}}},
    {"voltage level refused", 1002, {{1006, 3, nullptr}}, {kRefused}, {mcuFrame(kSet, 0x12, {0x03})},
     "Set Startup Shutdown Option Failed!!!", {1001}, {}},
    {"voltage level typed", 1002, {{1006, 3, "13V"}}, {}, {}, "Set Startup Shutdown Option Failed!!!", {1001}, {}},
    // Each delay time goes with its enable; the device reports both times
    // first, and each text lands in its own field.
    {"6 hours with delay-off, 30 sec", 1014,
     {{1011, 6, nullptr}, {1008, 1, nullptr}, {1013, 1, nullptr}, {1009, 0, nullptr}}, {},
     {mcuFrame(kSet, 0x11, {0x4E}), mcuFrame(kGet, 0x11)}, "Set Delay Time Option Success.", kDelayFields,
     {{1010, "6 Hours"}, {1012, "30 sec"}, {1004, "Enable"}, {1005, "Disable"}}},
    {"power-on 1Min", 1014, {{1011, 0, nullptr}, {1008, 0, nullptr}, {1013, 2, nullptr}, {1009, 0, nullptr}}, {},
     {mcuFrame(kSet, 0x11, {0x10}), mcuFrame(kGet, 0x11)}, "Set Delay Time Option Success.", kDelayFields,
     {{1010, "20 sec"}, {1012, "1 Min"}, {1004, "Disable"}, {1005, "Disable"}}},
    {"last entries, both enabled", 1014,
     {{1011, 7, nullptr}, {1008, 1, nullptr}, {1013, 7, nullptr}, {1009, 1, nullptr}}, {},
     {mcuFrame(kSet, 0x11, {0xFF}), mcuFrame(kGet, 0x11)}, "Set Delay Time Option Success.", kDelayFields,
     {{1010, "18 Hours"}, {1012, "1 Hour"}, {1004, "Enable"}, {1005, "Enable"}}},
    {"delay time refused", 1014, {{1011, 1, nullptr}, {1008, 0, nullptr}, {1013, 0, nullptr}, {1009, 1, nullptr}},
     {kRefused}, {mcuFrame(kSet, 0x11, {0x81})}, "Set Delay Time Option Failed!!!", kDelayFields, {}},
    {"delay time typed", 1014, {{1011, 1, "2 Hours"}, {1008, 0, nullptr}, {1013, 0, nullptr}, {1009, 1, nullptr}},
     {}, {}, "Set Delay Time Option Failed!!!", kDelayFields, {}},
    {"alarm enabled", 1017, {{1016, 1, nullptr}}, {}, {mcuFrame(kSet, 0x1B, {0x01}), mcuFrame(kGet, 0x1B)},
     "Set RTC Control Success.", {1015}, {{1015, "Enable"}}},
    {"alarm enable refused", 1017, {{1016, 0, nullptr}}, {kRefused}, {mcuFrame(kSet, 0x1B, {0x00})},
     "Set RTC Control Failed!!!", {1015}, {}},

    // The alarm time, with the PC's clock at 14:05:09 (initTestCase).
    {"alarm time 6:30:00", 1024, {{1019, 6, nullptr}, {1021, 30, nullptr}, {1023, 0, nullptr}}, {},
     {mcuFrame(kSet, 0x09, {0x0E, 0x05, 0x09}), mcuFrame(kSet, 0x13, {0x06, 0x1E, 0x00}), mcuFrame(kGet, 0x13)},
     "Set Alarm Timer Success.", kAlarmFields, {{1018, "6"}, {1020, "30"}, {1022, "0"}}},
    {"alarm time 23:59:59", 1024, {{1019, 23, nullptr}, {1021, 59, nullptr}, {1023, 59, nullptr}}, {},
     {mcuFrame(kSet, 0x09, {0x0E, 0x05, 0x09}), mcuFrame(kSet, 0x13, {0x17, 0x3B, 0x3B}), mcuFrame(kGet, 0x13)},
     "Set Alarm Timer Success.", kAlarmFields, {{1018, "23"}, {1020, "59"}, {1022, "59"}}},
    {"clock refused", 1024, {{1019, 6, nullptr}, {1021, 30, nullptr}, {1023, 0, nullptr}}, {kRefused},
     {mcuFrame(kSet, 0x09, {0x0E, 0x05, 0x09})}, "Set RTC Timer Failed!!!", kAlarmFields, {}},
    {"clock unanswered", 1024, {{1019, 6, nullptr}, {1021, 30, nullptr}, {1023, 0, nullptr}},
     {{FaultKind::NoAnswer, 0, {}}}, {mcuFrame(kSet, 0x09, {0x0E, 0x05, 0x09})}, "Set RTC Timer Failed!!!",
     kAlarmFields, {}},
    {"alarm time refused", 1024, {{1019, 7, nullptr}, {1021, 15, nullptr}, {1023, 45, nullptr}},
     {kPassed, kRefused}, {mcuFrame(kSet, 0x09, {0x0E, 0x05, 0x09}), mcuFrame(kSet, 0x13, {0x07, 0x0F, 0x2D})},
     "Set Alarm Timer Failed!!!", kAlarmFields, {}},
    // The clock is set; the library refuses the alarm time without sending.
    {"alarm time typed", 1024, {{1019, 6, "6h"}, {1021, 30, nullptr}, {1023, 0, nullptr}}, {},
     {mcuFrame(kSet, 0x09, {0x0E, 0x05, 0x09})}, "Set Alarm Timer Failed!!!", kAlarmFields, {}},
};

// The date is the same for all times made here. The clock frames carry three bytes, hour, minute
// and second, so date and milliseconds do not reach the board.
LocalTime clockAt(int hour, int minute, int second) {
    LocalTime time;
    time.year = 2024;
    time.month = 3;
    time.day = 17;
    time.hour = hour;
    time.minute = minute;
    time.second = second;
    // Late in the second: with rounding, 23:59:58 would become 23:59:59, but
    // alarmTimeSetsTheClockWhenClicked() expects 58.
    time.milliseconds = 789;
    return time;
}

}  // namespace

// The slots run in the order declared: the first selection must come before the cases for which
// init() selects the page, and the combo check before the "Set" rows, which move the selections.
class Config3Test : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void pollsOnceOnTheFirstSelection();
    void fillsTheComboBoxes();
    void showsWhatTheDeviceReports_data();
    void showsWhatTheDeviceReports();
    void valuesWithoutATextAreUndefined();
    void failingGroupShowsQuestionMarks_data();
    void failingGroupShowsQuestionMarks();
    void getRereadsOnlyThePowerType_data();
    void getRereadsOnlyThePowerType();
    void setButtons_data();
    void setButtons();
    void alarmTimeSetsTheClockWhenClicked();

private:
    QLineEdit* field(int id) const { return session_->field(kPage, id); }
    // Brings back the initial values in both parts of the state that this page reads. It can be
    // const because it changes the board and not the test object.
    void resetDevice() const {
        session_->board()->withState([](BoardState& s) {
            s.power = {};
            s.system.powerType = 0;
        });
    }

    std::unique_ptr<UtilitySession> session_;
};

void Config3Test::initTestCase() {
    KORVANE_REQUIRE_PRIVATE_DEV();
    // Installed before the session is built, so that the page meets the fixed time from the start.
    setLocalTimeSource([] { return clockAt(14, 5, 9); });
    session_ = std::make_unique<UtilitySession>();
    session_->start();
    // The first polling run belongs to page 0; its queries must be over before those of page 2 are
    // compared.
    QVERIFY(session_->waitForFirstPolling());
}

void Config3Test::cleanupTestCase() {
    // The session goes first, so that the page is gone before the fixed clock is taken away.
    session_.reset();
    setLocalTimeSource({});
}

// Every case but the first selection works on the page as shown and read.
void Config3Test::init() {
    // The comparison is by text, so this string has to follow if the slot is renamed; otherwise
    // the page would be selected before the test can watch it.
    if (std::strcmp(QTest::currentTestFunction(), "pollsOnceOnTheFirstSelection") == 0) return;
    showPage(*session_, kPage);
}

void Config3Test::pollsOnceOnTheFirstSelection() {
    // Compared with the first row, because the board has not been changed yet and still reports
    // its initial values.
    verifyPollsOnceOnTheFirstSelection(*session_, kPage, kPollingSequence, kReadings[0].fields);
}

void Config3Test::fillsTheComboBoxes() {
    for (const ComboContents& expected : kCombos) {
        verifyCombo(*session_, kPage, expected.id, expected.items, int(expected.items.size()), expected.selected);
    }
}

void Config3Test::showsWhatTheDeviceReports_data() { addRowsByName(kReadings); }

void Config3Test::showsWhatTheDeviceReports() {
    QFETCH(int, row);
    resetDevice();
    session_->board()->withState(kReadings[row].device);
    // Selecting the page again would not make it poll, so the row's values are fetched through a
    // repeated run.
    QVERIFY(session_->repoll(kPage));
    verifyFields(*session_, kPage, kReadings[row].fields);
    resetDevice();
}

// Values that the library cannot deliver (negative ones, delay indexes
// beyond three bits) still read "Undefined"; the read-back texts of the
// delays are not the combo items.
void Config3Test::valuesWithoutATextAreUndefined() {
    // 4 is the first index past the tables, and -1 shows that the lower end is checked too.
    for (int value : {-1, 4, 255}) {
        QCOMPARE(CDialogConfigTab3::voltageLevelText(value), QStringLiteral("Undefined"));
        QCOMPARE(CDialogConfigTab3::powerTypeText(value), QStringLiteral("Undefined"));
    }
    const char* const powerOff[] = {"20 sec",  "1 Min",  "5 Mins",  "10 Mins",
                                    "30 Mins", "1 Hour", "6 Hours", "18 Hours"};
    const char* const powerOn[] = {"10 sec",  "30 sec",  "1 Min",   "5 Mins",
                                   "10 Mins", "15 Mins", "30 Mins", "1 Hour"};
    // Three bits give eight indexes, and the two tables differ: index 2 is "5 Mins" for power-off
    // but "1 Min" for power-on.
    for (int index = 0; index < 8; ++index) {
        QCOMPARE(CDialogConfigTab3::powerOffDelayText(index), QString::fromUtf8(powerOff[index]));
        QCOMPARE(CDialogConfigTab3::powerOnDelayText(index), QString::fromUtf8(powerOn[index]));
    }
    // 8 is the first index that does not fit into three bits.
    for (int index : {-1, 8, 9}) {
        QCOMPARE(CDialogConfigTab3::powerOffDelayText(index), QStringLiteral("Undefined"));
        QCOMPARE(CDialogConfigTab3::powerOnDelayText(index), QStringLiteral("Undefined"));
    }
}

void Config3Test::failingGroupShowsQuestionMarks_data() { addGroupRows(kGroups); }

// One query answered with a wrong length: its group shows "?" in every
// field, the other groups their texts.
void Config3Test::failingGroupShowsQuestionMarks() {
    QFETCH(int, group);
    const uint8_t address = kGroups[group].first;
    korvane::sim::Board& board = *session_->board();
    // The handler is replaced for one address, so the wrong length meets the chosen group wherever
    // its query stands in the run. Queued faults would be used up from the first query on.
    board.handle(korvane::sim::kMcuDevice, kGet, address,
                 [](const Frame&, BoardState&) { return Reply::bytes({0x00, 0x00}); });

    QVERIFY(session_->repoll(kPage));
    // The state behind this page is split between the system part, with the power type, and the
    // power part. Both are installed again, so the cleanup fits whichever group was made to fail.
    korvane::sim::installSystem(board);  // the board answers properly again
    korvane::sim::installPower(board);

    // The run has to reach its last query in spite of the failing group.
    QCOMPARE(session_->requests().back(), kPollingSequence.back());
    verifyOnlyGroupFails(*session_, kPage, kGroups, address);
}

void Config3Test::getRereadsOnlyThePowerType_data() {
    QTest::addColumn<int>("fault");  // a FaultKind for the answer, or -1
    QTest::addColumn<QString>("text");
    QTest::newRow("power type changed") << -1 << QStringLiteral("12V");
    QTest::newRow("answer of the wrong length") << int(FaultKind::WrongCount) << QStringLiteral("?");
    QTest::newRow("no answer") << int(FaultKind::NoAnswer) << QStringLiteral("?");
}

void Config3Test::getRereadsOnlyThePowerType() {
    QFETCH(int, fault);
    QFETCH(QString, text);
    session_->board()->withState([](BoardState& s) {
        // Type 3 reads "12V", the text that the first row expects in 1003.
        s.system.powerType = 3;
        // Changed too, though "Get" must not read it: 1001 has to keep its marker.
        s.power.startupShutdown = 2;
    });
    // Markers in three groups that are not asked; a read-back of one of them would replace its
    // text.
    for (int id : {1001, 1010, 1018}) field(id)->setText(QStringLiteral("old"));
    session_->window().statusLine().setText(QStringLiteral("Set RTC Control Success."));
    session_->clearRequests();
    // A negative value means that the board answers properly.
    if (fault >= 0) session_->board()->injectFault({FaultKind(fault), 0, {}});

    QTest::mouseClick(session_->button(kPage, 1007), Qt::LeftButton);

    QCOMPARE(session_->requests(), std::vector<Frame>{mcuFrame(kGet, 0x10)});
    QCOMPARE(field(1003)->text(), text);
    for (int id : {1001, 1010, 1018}) QCOMPARE(field(id)->text(), QStringLiteral("old"));
    // "Get" reports no outcome of its own, so the text of an earlier "Set" stays, even after a
    // failed query.
    QCOMPARE(session_->window().statusLine().text(), QStringLiteral("Set RTC Control Success."));
    resetDevice();
}

void Config3Test::setButtons_data() { addRowsByName(kSetCases); }

void Config3Test::setButtons() {
    QFETCH(int, row);
    runSetCase(*session_, kPage, kSetCases[row]);
}

// The clock is read at the click, not before: two clicks at two times set
// the MCU's clock to each of them.
void Config3Test::alarmTimeSetsTheClockWhenClicked() {
    // Chosen once for both rounds, since the click does not change the choices.
    chooseAll(*session_, kPage, {{1019, 6, nullptr}, {1021, 30, nullptr}, {1023, 0, nullptr}});
    // Both times differ from the fixed 14:05:09 and from each other, so a time remembered from an
    // earlier moment cannot pass.
    for (const LocalTime& now : {clockAt(0, 0, 0), clockAt(23, 59, 58)}) {
        // now is copied into the source, because the source stays installed after the loop, when
        // the list that now refers to is gone.
        setLocalTimeSource([now] { return now; });
        session_->clearRequests();
        QTest::mouseClick(session_->button(kPage, 1024), Qt::LeftButton);

        // Taken from the board's state rather than from the frames: the three bytes must also have
        // landed in the right places.
        const auto [hour, minute, second] = session_->board()->withState([](BoardState& s) {
            return std::tuple<int, int, int>{s.power.clockHour, s.power.clockMinute, s.power.clockSecond};
        });
        QCOMPARE(hour, now.hour);
        QCOMPARE(minute, now.minute);
        QCOMPARE(second, now.second);
        // Clock setter, alarm setter and the read-back of the alarm time.
        QCOMPARE(session_->requests().size(), size_t(3));
        QCOMPARE(session_->window().statusLine().text(), QStringLiteral("Set Alarm Timer Success."));
    }
    // The source still gives the time of the last round; the one from initTestCase() is put back,
    // as the alarm rows of kSetCases depend on it.
    setLocalTimeSource([] { return clockAt(14, 5, 9); });
}

KORVANE_QTEST_MAIN(Config3Test)
#include "config3_test.moc"
