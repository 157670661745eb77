// The "G-Sensor" page against the simulated board: the first visit's
// write, read and refresh, the register list, the write field's
// hexadecimal text, the register choice, failures, and the axis readings
// that run only while the page is visible.
#include <QElapsedTimer>
#include <QHeaderView>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>
#include <string>

#include "CDialogConfigTab4.h"
#include "support/qt_test_main.h"
#include "support/tab_click.h"
#include "support/utility_session.h"
#include "ui/hex_text.h"

using namespace korvane::utility;
using namespace korvane::utility::testing;
using korvane::sim::BoardState;
using korvane::sim::Frame;

namespace {

constexpr int kPage = 3;
// The two command bytes and the sensor's address go into the frames below; the address is also
// what tells sensor traffic from other requests in waitsForItsFirstSelection.
constexpr uint8_t kGet = 0x02, kSet = 0x03, kGsensor = 0x23;

// A write carries register, count and value, so writeOne(45, 0x0A) has the data bytes 45, 1, 0x0A.
// A read carries the first register and a count: readRun(29, 29) covers registers 29 to 57.
Frame writeOne(uint8_t reg, uint8_t value) { return mcuFrame(kSet, kGsensor, {reg, 1, value}); }
Frame readRun(uint8_t first, uint8_t count) { return mcuFrame(kGet, kGsensor, {first, count}); }
// Six bytes from register 50, two for each axis. The other reads these tests expect start
// elsewhere or have a different count, so comparing whole frames is enough to recognise an axis
// read.
const Frame kAxisRead = readRun(50, 6);

// The axis timer reads on its own; most checks look at everything else.
std::vector<Frame> withoutAxisReads(std::vector<Frame> frames) {
    // std::remove only moves the kept frames to the front, in their order; erase then cuts off the
    // rest. The order matters because callers compare the result with an exact sequence.
    frames.erase(std::remove(frames.begin(), frames.end(), kAxisRead), frames.end());
    return frames;
}

long axisReads(const std::vector<Frame>& frames) { return std::count(frames.begin(), frames.end(), kAxisRead); }

// A value of its own in every register, and axes that read -32768, -1 and
// 16 (bytes 00 80, FF FF, 10 00) without noise.
uint8_t registerValue(int reg) { return static_cast<uint8_t>(reg * 7 + 3); }
// The factor 7 is odd, so no two registers share a value modulo 256, and reading the wrong
// register shows up. Register 29 gives 206 (CE), and register 57 gives 402 - 256 = 146 (92).
// Register 0 is set apart from the pattern, so the loop starts at 1.
void distinctRegisters(BoardState& s) {
    for (int r = 1; r < korvane::sim::kGsensorRegisters; ++r) s.gsensor.registers[r] = registerValue(r);
    s.gsensor.registers[0] = 0xE5;
    s.gsensor.rest[0] = -32768;
    s.gsensor.rest[1] = -1;
    s.gsensor.rest[2] = 16;
    // With noise the measured bytes would vary, and the exact comparisons of rows 50 to 55 and of
    // the axis fields could not hold.
    s.gsensor.noise = 0;
}

// The page shows a byte as two upper-case digits and a trailing space; leaving out the space would
// make each comparison with a cell fail.
QString hexCell(uint8_t value) { return QString::asprintf("%02X ", value); }

class GsensorSession : public UtilitySession {
public:
    // The registers are filled in the constructor, before start(), so the page never meets other
    // contents. A test may still change single registers between construction and visit().
    GsensorSession() { board()->withState(distinctRegisters); }

    // The cast is unchecked and relies on kPage being the tab of this page class.
    CDialogConfigTab4& page() { return static_cast<CDialogConfigTab4&>(window().page(kPage)); }
    QTreeWidget& list() { return *controlOf<QTreeWidget>(page(), 1031); }
    QLineEdit& edit(int id) { return *field(kPage, id); }

    // Starts, lets "Config 1" read, then selects "G-Sensor" and waits for
    // its first visit to end.
    bool visit() {
        // The order matters: the requests of the first page are complete before they are cleared,
        // so what is recorded afterwards belongs to this page's visit. A false result means that
        // one of the two waits ran out; callers must check it before they look at the list.
        start();
        if (!waitForFirstPolling()) return false;
        clearRequests();
        clickTab(window(), kPage);
        return waitForPolling(kPage, 10000);
    }
};

// Rows of the register table as the list must show them.
struct ExpectedRow {
    // Position in the list, not the register number. Registers 1 to 28 share row 1, so from row 2
    // on the register is row + 27: row 7 is register 34, row 30 is register 57.
    int row;
    const char* num;
    const char* name;
    const char* type;
    const char* description;
};
// A sample with both ends of the table, the collapsed reserved block and both access types.
// Numbers and values of the remaining rows are checked by the loop in
// firstVisitWritesReadsAndFillsTheList.
const ExpectedRow kSomeRows[] = {
    {0, "0", "DEVID", "R", "Device ID"},
    {1, "1~28", "Reserved", "", "Reserved; do not access"},
    {2, "29", "THRESH_TAP", "R/W", "Tap threshold"},
    {7, "34", "Latent", "R/W", "Tap latency"},
    {12, "39", "ACT_INACT_CTL", "R/W", "Axis enable control for activity and inactivity detection"},
    {16, "43", "ACT_TAP_STATUS", "R", "Source of single tap/double tap"},
    {23, "50", "DATAX0", "R", "X-Axis Data 0"},
    {28, "55", "DATAZ1", "R", "Z-Axis Data 1"},
    {30, "57", "FIFO_STATUS", "R", "FIFO status"},
};

}  // namespace

class GsensorPageTest : public QObject {
    Q_OBJECT
private slots:
    void hexTextValue_data();
    void hexTextValue();
    void waitsForItsFirstSelection();
    void firstVisitWritesReadsAndFillsTheList();
    void writeFieldTextBecomesOneByte();
    void choiceSelectsTheRegister_data();
    void choiceSelectsTheRegister();
    void failedWritesAndReads();
    void failedRefreshKeepsTheRowsRead_data();
    void failedRefreshKeepsTheRowsRead();
    void axesAreReadOnlyWhileVisible();
};

// The rule itself, at any length: what a fuzz target calls.
void GsensorPageTest::hexTextValue_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    QTest::newRow("0xFF") << "0xFF" << 0xFF;
    QTest::newRow("0XfF") << "0XfF" << 0xFF;
    QTest::newRow("1FF") << "1FF" << 0x1FF;
    // A character that is no hexadecimal digit still takes a place: "1G" is 1 * 16 + 0, and "A "
    // is 10 * 16 + 0. It neither ends the number nor is skipped.
    QTest::newRow("G counts as a zero digit") << "0x1G" << 0x10;
    QTest::newRow("a space too") << "A " << 0xA0;
    QTest::newRow("empty") << "" << 0;
    // The ninth digit pushes the leading 1 out of 32 bits: 0x123456789 modulo 2^32 is 0x23456789.
    QTest::newRow("nine digits wrap like 32-bit ints") << "123456789" << 0x23456789;
    QTest::newRow("eight F") << "FFFFFFFF" << -1;
    // Only the last eight digits survive, here ffffff7a, which is -134 as a signed int. The length
    // shows that the result does not depend on the text fitting a number type.
    QTest::newRow("far beyond 32 bits") << (QString(1000, QLatin1Char('f')) + "7a") << int(0xFFFFFF7A);
}

void GsensorPageTest::hexTextValue() {
    QFETCH(QString, text);
    QFETCH(int, value);
    const std::string latin = text.toStdString();
    // The qualified name is needed: inside this member the bare name would find the test slot
    // itself, not the function under test.
    QCOMPARE(korvane::utility::hexTextValue(latin), value);
}

void GsensorPageTest::waitsForItsFirstSelection() {
    KORVANE_REQUIRE_PRIVATE_DEV();
    GsensorSession session;
    session.start();
    QVERIFY(session.waitForFirstPolling());

    QComboBox& choice = *session.combo(kPage, 1006);
    // The device id plus registers 29 to 57 make 30 entries. From index 1 on the register is index
    // + 28, so index 17 is register 45, the preset choice checked below.
    QCOMPARE(choice.count(), 30);
    const std::pair<int, const char*> items[] = {
        {0, "00 : DEVID"}, {1, "29 : THRESH_TAP"}, {6, "34 : Latent"},    {17, "45 : POWER_CTL"},
        {22, "50 : DATA_X0"}, {27, "55 : DATA_Z1"}, {29, "57 : FIFO_STATUS"},
    };
    for (const auto& [index, text] : items) QCOMPARE(choice.itemText(index), QString::fromUtf8(text));
    QCOMPARE(choice.currentIndex(), 17);
    QCOMPARE(session.edit(1003).text(), QStringLiteral("0A"));

    QTreeWidget& list = session.list();
    // The columns exist from the start, but rows come only with the first refresh, so the list is
    // still empty here.
    QCOMPARE(list.topLevelItemCount(), 0);
    const std::pair<const char*, int> columns[] = {
        {"Num", 40}, {"Name", 110}, {"Type", 40}, {"Value", 40}, {"Description", 300}};
    QCOMPARE(list.columnCount(), 5);
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(list.headerItem()->text(i), QString::fromUtf8(columns[i].first));
        QCOMPARE(list.header()->sectionSize(i), columns[i].second);
    }

    // Leaves time for a timer that was started too early to send something; without the wait the
    // check could pass before such a read went out.
    QTest::qWait(500);
    const std::vector<Frame> sent = session.requests();
    QVERIFY2(std::none_of(sent.begin(), sent.end(), [](const Frame& f) { return f.address == kGsensor; }),
             "the sensor is read before its tab is selected");
}

void GsensorPageTest::firstVisitWritesReadsAndFillsTheList() {
    KORVANE_REQUIRE_PRIVATE_DEV();
    GsensorSession session;
    QVERIFY(session.visit());

    // The preset value is written and read back first, then the refresh reads the device id and
    // the run 29 to 57, leaving out the reserved block. Axis reads are filtered because their
    // timer may put one between any two of these.
    QCOMPARE(withoutAxisReads(session.requests()),
             (std::vector<Frame>{writeOne(45, 0x0A), readRun(45, 1), readRun(0, 1), readRun(29, 29)}));
    // Asks the board itself, so the write is proven by its effect and not just by the frame. The
    // pattern value of register 45 would have been 3E.
    QCOMPARE(session.board()->withState([](BoardState& s) { return s.gsensor.registers[45]; }), uint8_t(0x0A));
    QCOMPARE(session.edit(1001).text(), QStringLiteral("0A "));
    QCOMPARE(session.window().statusLine().text(), QStringLiteral("Get all Gsensor Data Success."));

    QTreeWidget& list = session.list();
    // One row for the device id, one for the reserved block and 29 for the registers. The count
    // also guards the item pointers used below, since topLevelItem gives null for a row that does
    // not exist.
    QCOMPARE(list.topLevelItemCount(), 31);
    for (const ExpectedRow& expected : kSomeRows) {
        const QTreeWidgetItem* item = list.topLevelItem(expected.row);
        QCOMPARE(item->text(0), QString::fromUtf8(expected.num));
        QCOMPARE(item->text(1), QString::fromUtf8(expected.name));
        QCOMPARE(item->text(2), QString::fromUtf8(expected.type));
        QCOMPARE(item->text(4), QString::fromUtf8(expected.description));
    }
    // Values: the device id, nothing for the reserved block, then registers
    // 29 to 57 in order, the axis registers with their measured bytes.
    QCOMPARE(list.topLevelItem(0)->text(3), QStringLiteral("E5 "));
    QCOMPARE(list.topLevelItem(1)->text(3), QString());
    const uint8_t axisBytes[] = {0x00, 0x80, 0xFF, 0xFF, 0x10, 0x00};
    for (int row = 2; row < 31; ++row) {
        const int reg = row + 27;
        // Register 45 holds what the visit wrote, and 50 to 55 hold the measured axes, low byte
        // first: -32768 is 00 80. The rest keep their pattern value.
        const uint8_t value = reg == 45 ? 0x0A : reg >= 50 && reg <= 55 ? axisBytes[reg - 50] : registerValue(reg);
        QCOMPARE(list.topLevelItem(row)->text(0), QString::number(reg));
        QCOMPARE(list.topLevelItem(row)->text(3), hexCell(value));
    }
}

// What the write field's text sends: only the first seven characters
// count, and only the low byte of the value is written.
void GsensorPageTest::writeFieldTextBecomesOneByte() {
    KORVANE_REQUIRE_PRIVATE_DEV();
    GsensorSession session;
    QVERIFY(session.visit());
    // In "123456789" the first seven characters are 1234567, whose low byte is 67; if the whole
    // text counted, 89 would be sent. "1FF" loses its leading 1 in the same way. An empty field
    // writes zero and is not refused.
    const std::pair<const char*, uint8_t> cases[] = {
        {"0xFF", 0xFF}, {"FF", 0xFF}, {"ff", 0xFF}, {"0XfF", 0xFF}, {"1FF", 0xFF},
        {"0x1G", 0x10}, {"A ", 0xA0}, {"", 0x00},   {"123456789", 0x67},
    };
    QLineEdit& field = session.edit(1003);
    for (const auto& [text, byte] : cases) {
        field.clear();
        // Real key events, so anything the field does to typed input takes part, which setText
        // would bypass.
        QTest::keyClicks(&field, QString::fromUtf8(text));
        session.clearRequests();
        // Cleared for each case; otherwise the success text of the previous case would satisfy the
        // check.
        session.window().statusLine().clear();
        session.button(kPage, 1007)->click();
        const QString which = QStringLiteral("\"%1\"").arg(QString::fromUtf8(text));
        QVERIFY2(withoutAxisReads(session.requests()) == std::vector<Frame>{writeOne(45, byte)}, qPrintable(which));
        QVERIFY2(session.window().statusLine().text() == QStringLiteral("Set Gsensor Data Success."),
                 qPrintable(which));
    }
}

void GsensorPageTest::choiceSelectsTheRegister_data() {
    QTest::addColumn<int>("index");  // -1: a text typed into the combo box
    QTest::addColumn<int>("reg");
    QTest::addColumn<QString>("shown");
    QTest::newRow("device id") << 0 << 0 << "E5 ";
    QTest::newRow("first after the reserved block") << 1 << 29 << "CE ";
    // Register 51 is the high byte of the X axis, 80 for -32768. Its pattern value would be 68, so
    // this row shows that the measured byte is read.
    QTest::newRow("DATA_X1, measured") << 23 << 51 << "80 ";
    QTest::newRow("last") << 29 << 57 << "92 ";
    // Register 27 lies in the reserved block and has no list entry; typing its number is how it is
    // reached.
    QTest::newRow("typed text") << -1 << 27 << "3C ";
}

void GsensorPageTest::choiceSelectsTheRegister() {
    KORVANE_REQUIRE_PRIVATE_DEV();
    QFETCH(int, index);
    QFETCH(int, reg);
    QFETCH(QString, shown);
    GsensorSession session;
    // 3C differs from the pattern value C0 of register 27, so the row can pass only with the value
    // set here.
    session.board()->withState([](BoardState& s) { s.gsensor.registers[27] = 0x3C; });
    QVERIFY(session.visit());
    QComboBox& choice = *session.combo(kPage, 1006);
    if (index >= 0) {
        chooseItem(choice, index);
    } else {
        typeInto(choice, QStringLiteral("27"));
    }
    session.clearRequests();

    session.button(kPage, 1002)->click();

    QCOMPARE(withoutAxisReads(session.requests()), std::vector<Frame>{readRun(uint8_t(reg), 1)});
    QCOMPARE(session.edit(1001).text(), shown);
}

// A refused write reports its failure and reads nothing back; a failed read
// shows "?" and leaves the status line alone.
void GsensorPageTest::failedWritesAndReads() {
    KORVANE_REQUIRE_PRIVATE_DEV();
    GsensorSession session;
    QVERIFY(session.visit());
    QLineEdit& status = session.window().statusLine();

    // The device refuses.
    session.clearRequests();
    // The fault is injected right before the click, with no return to the event loop between them,
    // so the axis timer cannot fire and use it up first.
    session.board()->injectFault({korvane::sim::FaultKind::Status, 0});
    session.button(kPage, 1007)->click();
    QCOMPARE(withoutAxisReads(session.requests()), std::vector<Frame>{writeOne(45, 0x0A)});
    QCOMPARE(status.text(), QStringLiteral("Set Gsensor Data Failed!!!"));

    // The library refuses the device id: nothing goes out.
    chooseItem(*session.combo(kPage, 1006), 0);
    session.clearRequests();
    status.clear();
    session.button(kPage, 1007)->click();
    QCOMPARE(withoutAxisReads(session.requests()), std::vector<Frame>{});
    QCOMPARE(status.text(), QStringLiteral("Set Gsensor Data Failed!!!"));

    // An answer without a value.
    status.setText(QStringLiteral("before"));
    // The reply has its leading zero but no value byte after it, unlike the complete {0x00, 0xE5}
    // used in failedRefreshKeepsTheRowsRead.
    session.board()->scriptReply({0x00});
    session.button(kPage, 1002)->click();
    QCOMPARE(session.edit(1001).text(), QStringLiteral("?"));
    QCOMPARE(status.text(), QStringLiteral("before"));
}

void GsensorPageTest::failedRefreshKeepsTheRowsRead_data() {
    QTest::addColumn<bool>("deviceIdRead");
    QTest::addColumn<int>("rows");
    QTest::newRow("device id fails") << false << 0;
    // Two rows remain: the device id that was read and the reserved block, which needs no read.
    QTest::newRow("run of registers fails") << true << 2;
}

void GsensorPageTest::failedRefreshKeepsTheRowsRead() {
    KORVANE_REQUIRE_PRIVATE_DEV();
    QFETCH(bool, deviceIdRead);
    QFETCH(int, rows);
    GsensorSession session;
    QVERIFY(session.visit());
    // Starting from a full list matters: ending with 0 or 2 rows then proves that a refresh
    // empties the list before it reads.
    QCOMPARE(session.list().topLevelItemCount(), 31);

    // Scripted replies are used in order. With the device id answered, the second reply meets the
    // run of registers; without it, the short reply meets the device id itself.
    if (deviceIdRead) session.board()->scriptReply({0x00, 0xE5});
    session.board()->scriptReply({0x00});  // one data byte: no value
    session.button(kPage, 1014)->click();

    QCOMPARE(session.list().topLevelItemCount(), rows);
    if (rows > 0) QCOMPARE(session.list().topLevelItem(1)->text(0), QStringLiteral("1~28"));
    QCOMPARE(session.window().statusLine().text(), QStringLiteral("Get all Gsensor Data Failed!!!"));
}

void GsensorPageTest::axesAreReadOnlyWhileVisible() {
    KORVANE_REQUIRE_PRIVATE_DEV();
    GsensorSession session;
    QVERIFY(session.visit());
    // The visit can end before the first axis reading is shown, hence the retry. The other two
    // axes come from the same six-byte read and are compared at once.
    QTRY_COMPARE_WITH_TIMEOUT(session.edit(1004).text(), QStringLiteral("-32768"), 5000);
    QCOMPARE(session.edit(1005).text(), QStringLiteral("-1"));
    QCOMPARE(session.edit(1010).text(), QStringLiteral("16"));
    // It goes on reading while shown.
    session.clearRequests();
    QVERIFY(QTest::qWaitFor([&session] { return axisReads(session.requests()) >= 3; }, 10000));

    // Hidden: the timer runs on, the device is not read.
    clickTab(session.window(), 0);
    // New rest values while hidden: if a reading still reached the page, the field would change
    // from -32768 to 1.
    session.board()->withState([](BoardState& s) {
        s.gsensor.rest[0] = 1;
        s.gsensor.rest[1] = 2;
        s.gsensor.rest[2] = 3;
    });
    session.clearRequests();
    QTest::qWait(1000);
    // Not filtered here, unlike elsewhere: an axis read is just what must not occur.
    QCOMPARE(session.requests(), std::vector<Frame>{});
    QVERIFY(session.page().IsTimerArmed(CDialogConfigTab4::kAxisTimer));
    QCOMPARE(session.edit(1004).text(), QStringLiteral("-32768"));

    // Shown again: no second first visit, and the next reading waits for
    // the timer's longer first interval.
    QElapsedTimer sinceSelection;
    sinceSelection.start();
    clickTab(session.window(), kPage);
    // The hidden second left no requests, so the first axis read found here was sent after the
    // page was selected again, and the elapsed time measures that timer interval.
    QVERIFY(QTest::qWaitFor([&session] { return axisReads(session.requests()) >= 1; }, 10000));
    QVERIFY2(sinceSelection.elapsed() >= 350, qPrintable(QString::number(sinceSelection.elapsed())));
    // The board records the request before the page has shown the answer, so the first field is
    // retried.
    QTRY_COMPARE(session.edit(1004).text(), QStringLiteral("1"));
    QCOMPARE(session.edit(1005).text(), QStringLiteral("2"));
    QCOMPARE(session.edit(1010).text(), QStringLiteral("3"));
    // Apart from axis reads nothing was sent: the write, read and refresh of the first visit are
    // not repeated.
    QCOMPARE(withoutAxisReads(session.requests()), std::vector<Frame>{});
}

KORVANE_QTEST_MAIN(GsensorPageTest)
#include "gsensor_page_test.moc"
