// The "Config 1" page against the simulated board: the texts it makes of
// what the device reports, its combo boxes, the BIOS version, "Update" and
// the choice of the SIM pair.
#include <QTest>

#include <functional>
#include <optional>

#include "CDialogConfigTab1.h"
#include "Korvane.h"
#include "board/private_dev.h"
#include "ui/app_main_window.h"
#include "ui/status_line.h"
#include "firmware_sandbox.h"
#include "support/page_checks.h"
#include "support/qt_test_main.h"
#include "support/utility_session.h"
#include "table_fixture.h"

using namespace korvane::utility;
using namespace korvane::utility::testing;
using korvane::sim::BoardState;
using korvane::sim::Frame;

namespace {

// Plays the user on page 0 while a simulated board answers, and compares the texts shown and the
// frames sent. All cases but the last build their own UtilitySession, put the wanted values into
// the board, call start() and wait for the first polling run; values put in later are seen after
// "Update" or another run. The last case does without the session: it links a board to a port,
// connects and owns the page itself. Controls are found by number, so the ids in the tables must
// match those of the page.
constexpr uint8_t kGet = 0x02;

// device changes the board before the utility starts, and fields gives the expected texts by
// control id. A row lists just the fields it is about.
struct Reading {
    const char* name;
    std::function<void(BoardState&)> device;
    Fields fields;
};

// What the device reports, and the texts the first polling run makes of it.
const Reading kReadings[] = {
    {"bench values",
     [](BoardState& s) {
         // The version is padded to two digits and not cut: 7 gives R07, and the rows below turn
         // 123 into R123 and 0 into R00.
         s.system.mcuVersion = 7;
         s.system.ignition = 1;
         // Tenths of a volt: 120 reads 12.0 V. The top value 0xFFFF in the last row is 65535
         // tenths and reads 6553.5 V, so the value is taken as unsigned.
         s.system.supplyDeciVolts = 120;
         s.system.inputFrequency = 500;
         s.modules.watchdogControl = 0x80;
         s.modules.watchdogTimeout = 60;
         // Bit 1 shows in 1010, bit 0 in 1015 and bit 3 in 1012: 0x0A has bits 1 and 3 set, hence
         // Enable, Disable, Enable.
         s.modules.wwan = 0x0A;
         s.modules.wifi = 0x01;
         s.modules.bluetooth = 0x01;
         // GPS is judged as a whole byte with texts for 0 and 1, so 2 reads Undefined. Bluetooth
         // differs: 0xFE in the next row reads Disable because bit 0 is clear.
         s.modules.gps = 2;
         s.modules.simOfWwan[0] = 1;
     },
     {{1003, "KV572R07"}, {1004, "ON"}, {1005, "12.0 V"}, {1032, "500 Hz"}, {1018, "Enable"}, {1028, "60 Sec"},
      {1010, "Enable"}, {1015, "Disable"}, {1012, "Enable"}, {1020, "Enable"}, {1022, "Disable"},
      {1026, "Enable"}, {1027, "Undefined"}, {1025, "WWAN 1 (CN11) => SIM Card 2"}}},
    {"other values",
     [](BoardState& s) {
         s.system.mcuVersion = 123;
         s.system.ignition = 2;
         s.system.supplyDeciVolts = 50;
         s.system.inputFrequency = 0x1234;
         s.modules.watchdogControl = 0x7F;  // bit 7 clear: stopped
         s.modules.watchdogTimeout = 3;
         s.modules.wwan = 0xF5;             // wake-up only (bits 2, 4 to 7 mean nothing)
         // 0x1A has bits 1, 3 and 4 set. Bit 0 belongs to 1020 and bit 1 to 1022; the power bits 3
         // and 4 show in neither.
         s.modules.wifi = 0x1A;             // WiFi 2 only, both powered
         s.modules.bluetooth = 0xFE;
         s.modules.gps = 0;
         s.modules.simOfWwan[0] = 0;
     },
     {{1003, "KV572R123"}, {1004, "Undefined"}, {1005, "5.0 V"}, {1032, "4660 Hz"}, {1018, "Disable"},
      {1028, "3 Sec"}, {1010, "Disable"}, {1015, "Enable"}, {1012, "Disable"}, {1020, "Disable"},
      {1022, "Enable"}, {1026, "Disable"}, {1027, "Disable"}, {1025, "WWAN 1 (CN11) => SIM Card 1"}}},
    {"ignition off, high supply",
     [](BoardState& s) {
         s.system.mcuVersion = 0;
         s.system.ignition = 0;
         s.system.supplyDeciVolts = 0xFFFF;
         s.modules.watchdogTimeout = 255;
         s.modules.gps = 1;
     },
     {{1003, "KV572R00"}, {1004, "OFF"}, {1005, "6553.5 V"}, {1028, "255 Sec"}, {1027, "Enable"}}},
};

struct ComboContents {
    int id;
    QStringList first;  // the first items, in order
    int count;
    int selected;
};

// selected is the choice before the user touches anything. For 1029 the row names three items and
// leaves the rest to the count: 255 - 3 + 1 = 253.
const ComboContents kCombos[] = {
    {1006, {"Disable", "Enable"}, 2, 1}, {1009, {"Disable", "Enable"}, 2, 0},
    {1008, {"Disable", "Enable"}, 2, 1}, {1011, {"Disable", "Enable"}, 2, 1},
    {1013, {"Disable", "Enable"}, 2, 1}, {1019, {"Disable", "Enable"}, 2, 1},
    {1021, {"Disable", "Enable"}, 2, 1}, {1023, {"Disable", "Enable"}, 2, 0},
    {1029, {"3", "4", "5"}, 253, 0},     {1016, {"WWAN 1 (CN11)", "WWAN 2 (CN12)"}, 2, 0},
    {1046, {"SIM Card 1", "SIM Card 2"}, 2, 0},
};

using korvane::testing::FirmwareFixture;
using korvane::testing::FirmwareMount;

// A minimal SMBIOS table: one BIOS information record with the version, then the end-of-table
// record.
FirmwareFixture biosFixture(const std::string& version) {
    using namespace korvane::testing;
    return FirmwareFixture::file(concat({biosInformation(version), endOfTable()}));
}

}  // namespace

// Qt Test runs the private slots in the order declared, and a slot ending in _data first, to fill
// the rows of its namesake. The class is defined in a .cpp file, so its moc output has to be
// included at the end.
class Config1PageTest : public QObject {
    Q_OBJECT
private slots:
    void showsWhatTheDeviceReports_data();
    void showsWhatTheDeviceReports();
    void fillsTheComboBoxes();
    void readsTheBiosVersionOnce_data();
    void readsTheBiosVersionOnce();
    void updateRereadsTheSystemValues_data();
    void updateRereadsTheSystemValues();
    void wwanChoiceSwitchesTheSimPair();
    void setWithoutAMainWindowStillReadsBack();
};

void Config1PageTest::showsWhatTheDeviceReports_data() { addRowsByName(kReadings); }

void Config1PageTest::showsWhatTheDeviceReports() {
    KORVANE_REQUIRE_PRIVATE_DEV();
    QFETCH(int, row);
    const Reading& reading = kReadings[row];
    UtilitySession session;
    // The values go in before start(), or the first polling run could still read the old ones.
    session.board()->withState(reading.device);
    session.start();
    QVERIFY(session.waitForFirstPolling());
    verifyFields(session, 0, reading.fields);
}

void Config1PageTest::fillsTheComboBoxes() {
    KORVANE_REQUIRE_PRIVATE_DEV();
    UtilitySession session;
    session.start();
    // Items and first choices have to be there as soon as start() returns, without waiting for the
    // device.
    for (const ComboContents& expected : kCombos) {
        verifyCombo(session, 0, expected.id, expected.first, expected.count, expected.selected);
    }
    // The time-out items run from 3 to 255 seconds, item i showing i + 3.
    const QStringList timeouts = comboItems(*session.combo(0, 1029));
    QCOMPARE(timeouts.last(), QStringLiteral("255"));
    QCOMPARE(timeouts.indexOf(QStringLiteral("30")), 27);
    QVERIFY(session.waitForFirstPolling());
}

void Config1PageTest::readsTheBiosVersionOnce_data() {
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("shown");
    QTest::newRow("version text") << true << QStringLiteral("R1.07.B") << QStringLiteral("R1.07.B");
    QTest::newRow("31 characters fit") << true << QString(31, QLatin1Char('V')) << QString(31, QLatin1Char('V'));
    // A version that is too long is not cut to 31 characters but replaced, and then reads the same
    // as a missing table.
    QTest::newRow("32 characters do not") << true << QString(32, QLatin1Char('V')) << QStringLiteral("unknown");
    QTest::newRow("no SMBIOS table") << false << QString() << QStringLiteral("unknown");
}

void Config1PageTest::readsTheBiosVersionOnce() {
    KORVANE_REQUIRE_PRIVATE_DEV();
    QFETCH(bool, present);
    QFETCH(QString, version);
    QFETCH(QString, shown);
    // Mounted before the session exists, since the version is read during start(): the field is
    // compared right after it, before the polling run is awaited. Being declared first, this mount
    // is also destroyed last.
    FirmwareMount firmware(present ? biosFixture(version.toStdString()) : FirmwareFixture::missing());
    if (!firmware.ok()) QSKIP(qPrintable("no firmware fixture: " + QString::fromStdString(firmware.why())));
    UtilitySession session;
    session.start();
    QCOMPARE(session.field(0, 1001)->text(), shown);
    QVERIFY(session.waitForFirstPolling());

    // Another version now: neither the polling nor "Update" reads it.
    FirmwareMount later(biosFixture("R9.99"));
    QVERIFY(later.ok());
    QTest::mouseClick(session.button(0, 1045), Qt::LeftButton);
    QCOMPARE(session.field(0, 1001)->text(), shown);
}

void Config1PageTest::updateRereadsTheSystemValues_data() {
    QTest::addColumn<bool>("answered");
    QTest::newRow("device answers") << true;
    QTest::newRow("answers of the wrong length") << false;
}

void Config1PageTest::updateRereadsTheSystemValues() {
    KORVANE_REQUIRE_PRIVATE_DEV();
    QFETCH(bool, answered);
    UtilitySession session;
    session.start();
    QVERIFY(session.waitForFirstPolling());
    const QString bios = session.field(0, 1001)->text();
    const QString sim = session.field(0, 1025)->text();
    session.board()->withState([](BoardState& s) {
        s.system.mcuVersion = 9;
        s.system.ignition = 0;
        s.system.supplyDeciVolts = 240;
        s.system.inputFrequency = 60;
        // Changed although "Update" must not read it: 1010 still showing Enable below proves that
        // the module group was left alone.
        s.modules.wwan = 0x00;
    });
    // One fault for each of the four queries of "Update"; with fewer, some fields would get a
    // proper answer and not read "?".
    if (!answered) session.board()->injectFault({korvane::sim::FaultKind::WrongCount, 0, {}}, 4);
    session.clearRequests();
    session.window().statusLine().setText(QStringLiteral("Set GPS Control Success."));

    QTest::mouseClick(session.button(0, 1045), Qt::LeftButton);

    QCOMPARE(session.requests(), (std::vector<Frame>{mcuFrame(kGet, 0x01), mcuFrame(kGet, 0x0A),
                                                     mcuFrame(kGet, 0x0B), mcuFrame(kGet, 0x24)}));
    QCOMPARE(session.window().statusLine().text(), QString());
    const Fields expected = answered ? Fields{{1003, "KV572R09"}, {1004, "OFF"}, {1005, "24.0 V"}, {1032, "60 Hz"}}
                                     : Fields{{1003, "?"}, {1004, "?"}, {1005, "?"}, {1032, "? Hz"}};
    for (const auto& [id, text] : expected) QCOMPARE(session.field(0, id)->text(), QString::fromUtf8(text));
    QCOMPARE(session.field(0, 1001)->text(), bios);
    QCOMPARE(session.field(0, 1010)->text(), QStringLiteral("Enable"));  // other groups are not read
    QCOMPARE(session.field(0, 1025)->text(), sim);
}

void Config1PageTest::wwanChoiceSwitchesTheSimPair() {
    KORVANE_REQUIRE_PRIVATE_DEV();
    UtilitySession session;
    // The card number shown is module index + stored choice + 1: here 1 + 1 + 1 = 3, while the
    // first module with choice 0 gives card 1.
    session.board()->withState([](BoardState& s) { s.modules.simOfWwan[1] = 1; });
    session.start();
    QVERIFY(session.waitForFirstPolling());
    QComboBox& wwan = *session.combo(0, 1016);
    QComboBox& card = *session.combo(0, 1046);
    const QString routing = session.field(0, 1025)->text();
    QCOMPARE(routing, QStringLiteral("WWAN 1 (CN11) => SIM Card 1"));
    session.clearRequests();

    // The second card is chosen first, so that index 0 after the change of module shows that
    // refilling the list resets the choice.
    chooseItem(card, 1);
    chooseItem(wwan, 1);
    QCOMPARE(comboItems(card), (QStringList{"SIM Card 2", "SIM Card 3"}));
    QCOMPARE(card.currentIndex(), 0);
    QCOMPARE(card.currentText(), QStringLiteral("SIM Card 2"));
    chooseItem(wwan, 0);
    QCOMPARE(comboItems(card), (QStringList{"SIM Card 1", "SIM Card 2"}));
    chooseItem(wwan, 1);

    // Runs the event loop for 200 ms, so that a delayed request would have time to show up in the
    // list.
    QTest::qWait(200);
    QVERIFY2(session.requests().empty(), "choosing a module sends nothing");
    QCOMPARE(session.field(0, 1025)->text(), routing);

    // The next polling run reads the routing of the module chosen now.
    CDialogConfigTab1& page = session.window().configTab1();
    page.ResetPolling();
    page.StartPolling();
    QVERIFY(session.waitForFirstPolling());
    // The routing is the last query of a polling run, and its data byte is the index of the chosen
    // module, 1 for WWAN 2.
    QCOMPARE(session.requests().back(), mcuFrame(kGet, 0x2D, {0x01}));
    QCOMPARE(session.field(0, 1025)->text(), QStringLiteral("WWAN 2 (CN12) => SIM Card 3"));
}

// A page on its own, with no main window to report to: the outcome has
// nowhere to go, but the group is read back all the same.
void Config1PageTest::setWithoutAMainWindowStillReadsBack() {
    KORVANE_REQUIRE_PRIVATE_DEV();
    korvane::sim::Board board;
    std::string why;
    QVERIFY2(korvane::sim::privateDevLink("ttyS5", board.ptyPath(), &why), why.c_str());
    QCOMPARE(Connect(), 1);
    setAppMainWindow(nullptr);
    {
        // The inner block destroys the page before Disconnect() and the removal of the link, so
        // the page does not outlive its connection.
        CDialogConfigTab1 page;
        QVERIFY(page.Create(nullptr));
        page.show();
        auto* bluetooth = controlOf<QComboBox>(page, 1019);
        chooseItem(*bluetooth, 0);
        QTest::mouseClick(controlOf<QPushButton>(page, 1014), Qt::LeftButton);
        // The exact list also shows that creating and showing the page sends nothing: without
        // StartPolling() no run begins.
        QCOMPARE(board.received(), (std::vector<Frame>{mcuFrame(0x03, 0x17, {0x00}), mcuFrame(kGet, 0x17)}));
        QCOMPARE(controlOf<QLineEdit>(page, 1026)->text(), QStringLiteral("Disable"));
        QVERIFY(statusLine().isNull());
    }
    Disconnect();
    korvane::sim::privateDevRemove("ttyS5");
}

KORVANE_QTEST_MAIN(Config1PageTest)
#include "config1_page_test.moc"
