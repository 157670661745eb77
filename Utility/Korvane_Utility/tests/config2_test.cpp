// The "Config 2" page against the simulated board: its polling run on the
// first selection, the texts it makes of what the device reports, "?" for a
// failing group, "Get" for the inputs, and the "Set" buttons. One window
// serves every case, as one technician would use it; the polling run is
// repeated through the page's reset, as "Load Default" does.
#include <QTest>

#include <cstring>
#include <functional>
#include <memory>

#include "CDialogConfigTab2.h"
#include "board/byte_settings.h"
#include "board/families.h"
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

// Drives page 1 of one shared session through polling, reading and setting, and compares frames
// and texts with the tables. Board and page outlive the single case, so the order counts: the
// first selection can be seen just once and comes first, and the initial combo choices are checked
// before the "Set" rows change them. The cases that make the board report other values or wrong
// answers put the initial state back at their end.
constexpr int kPage = 1;
constexpr uint8_t kGet = 0x02, kSet = 0x03;

// The queries of one run in the order they must arrive. The last one also serves
// failingGroupShowsQuestionMarks() as the sign that a run went to its end.
const std::vector<Frame> kPollingSequence = {
    mcuFrame(kGet, 0x21), mcuFrame(kGet, 0x22), mcuFrame(kGet, 0x2A),
    mcuFrame(kGet, 0x33), mcuFrame(kGet, 0x36), mcuFrame(kGet, 0x37),
};

// The fields of each group, by the address of its query.
const FieldGroup kGroups[] = {
    {0x21, {1001, 1003, 1004, 1005}}, {0x22, {1010, 1012, 1015, 1018}}, {0x2A, {1020}},
    {0x33, {1022, 1027, 1028, 1032}}, {0x36, {1025}},                   {0x37, {1026}},
};

// device changes the board before a polling run; fields holds the texts expected afterwards, by
// control id.
struct Reading {
    const char* name;
    std::function<void(BoardState&)> device;
    Fields fields;
};

// What the device reports, and the texts a polling run makes of it.
const Reading kReadings[] = {
    {"bench values",
     [](BoardState& s) { s.vehicleIo = {}; },
     {{1001, "Low"}, {1003, "Low"}, {1004, "Low"}, {1005, "Low"},
      {1010, "High"}, {1012, "Low"}, {1015, "High"}, {1018, "Low"}, {1020, "Power on"},
      {1022, "LED OFF"}, {1027, "LED OFF"}, {1028, "LED OFF"}, {1032, "LED OFF"},
      {1025, "Disable"}, {1026, "Enable"}}},
    {"each signal in its place",
     [](BoardState& s) {
         // Bit 0 belongs to the first field of the group and bit 3 to the fourth: 0x0D is 1101 in
         // binary, so 1001, 1004 and 1005 read High and 1003 Low. Such an uneven pattern exposes
         // swapped or reversed bits.
         s.vehicleIo.outputs = 0x0D;
         // 1010 in binary: the second and the fourth input, 1012 and 1018, read High.
         s.vehicleIo.inputs = 0x0A;
         s.vehicleIo.canPower = 0x00;
         // Bits 1 and 2 are set, the LEDs shown in 1027 and 1028.
         s.vehicleIo.leds = 0x06;
         s.vehicleIo.wakeOnLan = 0x01;
         s.vehicleIo.external12V = 0x00;
     },
     {{1001, "High"}, {1003, "Low"}, {1004, "High"}, {1005, "High"},
      {1010, "Low"}, {1012, "High"}, {1015, "Low"}, {1018, "High"}, {1020, "Power off"},
      {1022, "LED OFF"}, {1027, "LED ON"}, {1028, "LED ON"}, {1032, "LED OFF"},
      {1025, "Enable"}, {1026, "Disable"}}},
    // Bits beyond the four signals mean nothing; wake-on-LAN and the 12 V
    // output are whole bytes, so other values reach the page.
    {"stray bits and other values",
     [](BoardState& s) {
         // Without the upper four bits 8 remains, so bit 3 alone counts and 1005 is the one output
         // that reads High.
         s.vehicleIo.outputs = 0xF8;
         s.vehicleIo.inputs = 0xF1;
         // CAN power is judged by bit 0: 0xFE has it clear and reads "Power off", not "Undefined".
         s.vehicleIo.canPower = 0xFE;
         // Without the upper four bits this is 9, bits 0 and 3: the LEDs of 1022 and 1032 are on.
         s.vehicleIo.leds = 0xF9;
         s.vehicleIo.wakeOnLan = 0x02;
         s.vehicleIo.external12V = 0xFF;
     },
     {{1001, "Low"}, {1003, "Low"}, {1004, "Low"}, {1005, "High"},
      {1010, "High"}, {1012, "Low"}, {1015, "Low"}, {1018, "Low"}, {1020, "Power off"},
      {1022, "LED ON"}, {1027, "LED OFF"}, {1028, "LED OFF"}, {1032, "LED ON"},
      {1025, "Undefined"}, {1026, "Undefined"}}},
};

// items is the full list, and its length is the count that is checked; selected is the choice
// before the user touches the box.
struct ComboContents {
    int id;
    QStringList items;
    int selected;
};

const QStringList kLevels = {"Low", "High"};
const QStringList kLEDs = {"LED OFF", "LED ON"};
const QStringList kSwitch = {"Disable", "Enable"};
// The choices start at 0 except for CAN power and the external 12 V output, which start at their
// "on" item.
const ComboContents kCombos[] = {
    {1006, kLevels, 0}, {1008, kLevels, 0}, {1009, kLevels, 0}, {1011, kLevels, 0},
    {1013, {"Power off", "Power on"}, 1},
    {1016, kLEDs, 0},   {1023, kLEDs, 0},   {1029, kLEDs, 0},   {1046, kLEDs, 0},
    {1019, kSwitch, 0}, {1021, kSwitch, 1},
};

// Answers the setter with a failure. The rows using it expect no read-back frame and list no new
// texts.
const Fault kRefused{FaultKind::Status, 0, {}};

// The choices become one byte with the first box in bit 0: MDO 1, 0, 1, 1 gives 1 + 4 + 8 = 0x0D,
// and LEDs 1, 2 and 4 give 1 + 2 + 8 = 0x0B. A typed text leaves its box without a selected item;
// in "MDO typed" that one box keeps the whole frame from being sent, though the other three hold
// valid choices.
const SetCase kSetCases[] = {
    {"MDO", 1002, {{1006, 1, nullptr}, {1008, 0, nullptr}, {1009, 1, nullptr}, {1011, 1, nullptr}}, {},
     {mcuFrame(kSet, 0x21, {0x0D}), mcuFrame(kGet, 0x21)}, "Set MDO Success.", {1001, 1003, 1004, 1005},
     {{1001, "High"}, {1003, "Low"}, {1004, "High"}, {1005, "High"}}},
    {"MDO refused", 1002, {{1006, 0, nullptr}, {1008, 1, nullptr}, {1009, 0, nullptr}, {1011, 0, nullptr}},
     {kRefused}, {mcuFrame(kSet, 0x21, {0x02})}, "Set MDO Failed!!!", {1001, 1003, 1004, 1005}, {}},
    {"MDO typed", 1002, {{1006, 0, nullptr}, {1008, 0, nullptr}, {1009, 0, "High"}, {1011, 0, nullptr}}, {}, {},
     "Set MDO Failed!!!", {1001, 1003, 1004, 1005}, {}},
    {"CAN power off", 1014, {{1013, 0, nullptr}}, {}, {mcuFrame(kSet, 0x2A, {0x00}), mcuFrame(kGet, 0x2A)},
     "Set CAN Power Success.", {1020}, {{1020, "Power off"}}},
    {"CAN power refused", 1014, {{1013, 1, nullptr}}, {kRefused}, {mcuFrame(kSet, 0x2A, {0x01})},
     "Set CAN Power Failed!!!", {1020}, {}},
    // One call carries all four choices, whichever of them changed.
    {"LED 3 on", 1017, {{1016, 0, nullptr}, {1023, 0, nullptr}, {1029, 1, nullptr}, {1046, 0, nullptr}}, {},
     {mcuFrame(kSet, 0x33, {0x04}), mcuFrame(kGet, 0x33)}, "Set Program LED Control Success.",
     {1022, 1027, 1028, 1032}, {{1022, "LED OFF"}, {1027, "LED OFF"}, {1028, "LED ON"}, {1032, "LED OFF"}}},
    {"LED 1, 2 and 4 on", 1017, {{1016, 1, nullptr}, {1023, 1, nullptr}, {1029, 0, nullptr}, {1046, 1, nullptr}},
     {}, {mcuFrame(kSet, 0x33, {0x0B}), mcuFrame(kGet, 0x33)}, "Set Program LED Control Success.",
     {1022, 1027, 1028, 1032}, {{1022, "LED ON"}, {1027, "LED ON"}, {1028, "LED OFF"}, {1032, "LED ON"}}},
    {"LEDs refused", 1017, {{1016, 0, nullptr}, {1023, 0, nullptr}, {1029, 0, nullptr}, {1046, 0, nullptr}},
     {kRefused}, {mcuFrame(kSet, 0x33, {0x00})}, "Set Program LED Control Failed!!!", {1022, 1027, 1028, 1032}, {}},
    {"wake-on-LAN on", 1024, {{1019, 1, nullptr}}, {}, {mcuFrame(kSet, 0x36, {0x01}), mcuFrame(kGet, 0x36)},
     "Set Wake On Lan Success.", {1025}, {{1025, "Enable"}}},
    {"wake-on-LAN refused", 1024, {{1019, 0, nullptr}}, {kRefused}, {mcuFrame(kSet, 0x36, {0x00})},
     "Set Wake On Lan Failed!!!", {1025}, {}},
    {"external 12V off", 1030, {{1021, 0, nullptr}}, {}, {mcuFrame(kSet, 0x37, {0x00}), mcuFrame(kGet, 0x37)},
     "Set External 12V Control Success.", {1026}, {{1026, "Disable"}}},
    {"external 12V refused", 1030, {{1021, 1, nullptr}}, {kRefused}, {mcuFrame(kSet, 0x37, {0x01})},
     "Set External1 2V Control Failed!!!", {1026}, {}},
    {"external 12V typed", 1030, {{1021, 1, "on"}}, {}, {}, "Set External1 2V Control Failed!!!", {1026}, {}},
};

}  // namespace

// The slots run in the order declared. pollsOnceOnTheFirstSelection() has to stay first, since
// init() selects the page for the others, and fillsTheComboBoxes() has to stay ahead of
// setButtons(), which changes the selections.
class Config2Test : public QObject {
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
    void getRereadsOnlyTheInputs_data();
    void getRereadsOnlyTheInputs();
    void setButtons_data();
    void setButtons();

private:
    // Usable once initTestCase() has made the session.
    QLineEdit* field(int id) const { return session_->field(kPage, id); }

    std::unique_ptr<UtilitySession> session_;
};

void Config2Test::initTestCase() {
    KORVANE_REQUIRE_PRIVATE_DEV();
    session_ = std::make_unique<UtilitySession>();
    session_->start();
    // Page 0 has to finish its own polling first, so that its queries are not taken for those of
    // page 1.
    QVERIFY(session_->waitForFirstPolling());
}

void Config2Test::cleanupTestCase() { session_.reset(); }

// Every case but the first selection works on the page as shown and read.
void Config2Test::init() {
    // The test is recognised by its name as text: if the slot is renamed and this string is not,
    // init() selects the page too early.
    if (std::strcmp(QTest::currentTestFunction(), "pollsOnceOnTheFirstSelection") == 0) return;
    showPage(*session_, kPage);
}

void Config2Test::pollsOnceOnTheFirstSelection() {
    // The board still holds its initial values here, which is why the first row of kReadings fits.
    verifyPollsOnceOnTheFirstSelection(*session_, kPage, kPollingSequence, kReadings[0].fields);
}

void Config2Test::fillsTheComboBoxes() {
    for (const ComboContents& expected : kCombos) {
        verifyCombo(*session_, kPage, expected.id, expected.items, int(expected.items.size()), expected.selected);
    }
}

void Config2Test::showsWhatTheDeviceReports_data() { addRowsByName(kReadings); }

void Config2Test::showsWhatTheDeviceReports() {
    QFETCH(int, row);
    session_->board()->withState(kReadings[row].device);
    // The page has already had its one run on the first selection, so new values on the board
    // reach it through repoll().
    QVERIFY(session_->repoll(kPage));
    verifyFields(*session_, kPage, kReadings[row].fields);
    // Assigning {} brings back the initial values, which are not all zero: the first row expects
    // two inputs High and CAN power on. Later cases start from them.
    session_->board()->withState([](BoardState& s) { s.vehicleIo = {}; });
}

// The library delivers the bit signals as 0 or 1 only; the texts still
// cover every other value.
void Config2Test::valuesWithoutATextAreUndefined() {
    // The text functions are static, so they can be called through pointers with values that no
    // answer could bring.
    const std::pair<QString (*)(int), QStringList> kinds[] = {
        {&CDialogConfigTab2::levelText, {"Low", "High"}},
        {&CDialogConfigTab2::canPowerText, {"Power off", "Power on"}},
        {&CDialogConfigTab2::ledText, {"LED OFF", "LED ON"}},
    };
    for (const auto& [text, pair] : kinds) {
        QCOMPARE(text(0), pair[0]);
        QCOMPARE(text(1), pair[1]);
        for (int value : {2, -1, 255}) QCOMPARE(text(value), QStringLiteral("Undefined"));
    }
}

void Config2Test::failingGroupShowsQuestionMarks_data() { addGroupRows(kGroups); }

// One query answered with a wrong length: its group shows "?" in every
// field, the other groups their texts.
void Config2Test::failingGroupShowsQuestionMarks() {
    QFETCH(int, group);
    const auto& [address, failing] = kGroups[group];
    korvane::sim::Board& board = *session_->board();
    // A replaced handler hits its own address wherever that stands in the run, while a queued
    // fault would be spent on the first request that comes. It stays in place until
    // installVehicleIo() registers the proper ones.
    board.handle(korvane::sim::kMcuDevice, kGet, address,
                 [](const Frame&, BoardState&) { return Reply::bytes({0x00, 0x00}); });

    QVERIFY(session_->repoll(kPage));
    korvane::sim::installVehicleIo(board);  // the board answers properly again

    // The last query still goes out, so a failing group does not end the run.
    QCOMPARE(session_->requests().back(), kPollingSequence.back());
    verifyOnlyGroupFails(*session_, kPage, kGroups, address);
    for (int id : failing) QCOMPARE(field(id)->text(), QStringLiteral("?"));
}

void Config2Test::getRereadsOnlyTheInputs_data() {
    // The kind travels as an int, so that -1 can mean that no fault is queued.
    QTest::addColumn<int>("fault");  // a FaultKind for the answer, or -1
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("inputs changed") << -1 << QStringList{"Low", "Low", "High", "High"};
    QTest::newRow("answer of the wrong length") << int(FaultKind::WrongCount) << QStringList{"?", "?", "?", "?"};
    QTest::newRow("no answer") << int(FaultKind::NoAnswer) << QStringList{"?", "?", "?", "?"};
}

void Config2Test::getRereadsOnlyTheInputs() {
    QFETCH(int, fault);
    QFETCH(QStringList, texts);
    session_->board()->withState([](BoardState& s) {
        // 0x0C has bits 2 and 3 set: the first two inputs read Low and the last two High.
        s.vehicleIo.inputs = 0x0C;
        // Changed as well, though "Get" must not read it: 1001 has to keep its marker.
        s.vehicleIo.outputs = 0x0F;
    });
    // Markers in three other groups; if one of these groups were read again, its marker would be
    // overwritten.
    for (int id : {1001, 1020, 1022}) field(id)->setText(QStringLiteral("old"));
    session_->window().statusLine().setText(QStringLiteral("Set MDO Success."));
    session_->clearRequests();
    if (fault >= 0) session_->board()->injectFault({FaultKind(fault), 0, {}});

    QTest::mouseClick(session_->button(kPage, 1007), Qt::LeftButton);

    QCOMPARE(session_->requests(), std::vector<Frame>{mcuFrame(kGet, 0x22)});
    const int inputs[] = {1010, 1012, 1015, 1018};
    for (int i = 0; i < 4; ++i) QCOMPARE(field(inputs[i])->text(), texts[i]);
    for (int id : {1001, 1020, 1022}) QCOMPARE(field(id)->text(), QStringLiteral("old"));
    // "Get" leaves the status line alone, even when its query fails.
    QCOMPARE(session_->window().statusLine().text(), QStringLiteral("Set MDO Success."));
    session_->board()->withState([](BoardState& s) { s.vehicleIo = {}; });
}

void Config2Test::setButtons_data() { addRowsByName(kSetCases); }

void Config2Test::setButtons() {
    QFETCH(int, row);
    // A row starts from the board values and choices that the row before left, so it names the
    // boxes whose values its frame carries.
    runSetCase(*session_, kPage, kSetCases[row]);
}

KORVANE_QTEST_MAIN(Config2Test)
#include "config2_test.moc"
