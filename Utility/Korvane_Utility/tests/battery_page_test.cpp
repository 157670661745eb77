// The "Battery" page against the simulated board and its battery pack: the
// probe before the polling sequence, the texts of what the pack reports,
// the two "Update" buttons, and the event indicators that the pack's alarms
// light, through the real library. The setters: battery_set_test.cpp.
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QThread>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "CDialogConfigTab5.h"
#include "board/events.h"
#include "support/battery_pack_access.h"
#include "support/page_checks.h"
#include "support/qt_test_main.h"
#include "support/tab_click.h"
#include "support/utility_session.h"

using namespace korvane::utility;
using namespace korvane::utility::testing;
using korvane::sim::BoardState;
using korvane::sim::Frame;
using korvane::sim::PackState;

namespace {

constexpr uint8_t kGet = 0x02;

// Every field of the page that a read routine writes.
const std::vector<int> kFields = {1001, 1003, 1004, 1005, 1010, 1012, 1015, 1018,
                                  1020, 1022, 1025, 1026, 1034, 1035, 1036, 1037};
// The indicators, by their alarm bit, and "Clear".
const std::vector<std::pair<int, int>> kIndicatorBits = {{0x01, 1027}, {0x02, 1032}, {0x04, 1028}, {0x08, 1033}};
constexpr int kClear = 1017;

const Frame kProbe = packFrame(kSmartBattery, kGet, 0x01);
// The polling sequence after the probe, in order.
const std::vector<Frame> kPollSequence = {
    packFrame(kPackMcu, kGet, 0x01),      packFrame(kPackMcu, kGet, 0x02),      packFrame(kPackMcu, kGet, 0x0A),
    packFrame(kPackMcu, kGet, 0x0B),      packFrame(kPackMcu, kGet, 0x21),      packFrame(kPackMcu, kGet, 0x10),
    packFrame(kPackMcu, kGet, 0x12),      packFrame(kSmartBattery, kGet, 0x01), packFrame(kSmartBattery, kGet, 0x02),
    packFrame(kSmartBattery, kGet, 0x03), packFrame(kSmartBattery, kGet, 0x05), packFrame(kSmartBattery, kGet, 0x0A),
    packFrame(kSmartBattery, kGet, 0x0B), packFrame(kSmartBattery, kGet, 0x0C),
};

CDialogConfigTab5& batteryPage(UtilitySession& session) {
    return static_cast<CDialogConfigTab5&>(session.window().page(kBatteryPage));
}

QString fieldText(UtilitySession& session, int id) { return session.field(kBatteryPage, id)->text(); }

// Which of the indicators and "Clear" are shown (on their page, which may
// itself be hidden behind another tab).
std::set<int> shownIndicators(UtilitySession& session) {
    std::set<int> shown;
    for (const auto& [bit, id] : kIndicatorBits) {
        if (!session.field(kBatteryPage, id)->isHidden()) shown.insert(id);
    }
    if (!session.button(kBatteryPage, kClear)->isHidden()) shown.insert(kClear);
    return shown;
}

// Notes any show or hide of the watched widgets that does not run on the
// user-interface thread.
class ForeignThreadWatch : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override {
        const auto type = event->type();
        if (type == QEvent::ShowToParent || type == QEvent::HideToParent || type == QEvent::Show ||
            type == QEvent::Hide) {
            if (QThread::currentThread() != qApp->thread()) foreign = true;
        }
        return false;
    }
    bool foreign = false;
};

// The texts a field was given, in order.
class TextHistory {
public:
    TextHistory(UtilitySession& session, const std::vector<int>& ids) {
        for (int id : ids) {
            QObject::connect(session.field(kBatteryPage, id), &QLineEdit::textChanged, session.field(kBatteryPage, id),
                             [this, id](const QString& text) { texts_[id].append(text); });
        }
    }
    QStringList of(int id) const { return texts_.count(id) ? texts_.at(id) : QStringList{}; }

private:
    std::map<int, QStringList> texts_;
};

// When the board received each request.
class ArrivalTimes {
public:
    explicit ArrivalTimes(korvane::sim::Board& board) : board_(board) {
        board.setObserver([this](korvane::sim::Direction direction, const Frame&) {
            if (direction != korvane::sim::Direction::Received) return;
            std::lock_guard guard(lock_);
            times_.push_back(std::chrono::steady_clock::now());
        });
    }
    ~ArrivalTimes() { board_.setObserver({}); }
    std::vector<std::chrono::steady_clock::time_point> times() const {
        std::lock_guard guard(lock_);
        return times_;
    }

private:
    korvane::sim::Board& board_;
    mutable std::mutex lock_;
    std::vector<std::chrono::steady_clock::time_point> times_;
};

struct Reading {
    const char* name;
    std::function<void(PackState&)> pack;
    Fields fields;
};

// What the pack reports, and the texts the polling sequence makes of it. A
// delay time set in the future has not started to run down.
const Reading kReadings[] = {
    {"bench values",
     [](PackState& p) {
         p.mcuVersion = 7;
         p.hwVersion = 2;
         p.ignition = 1;
         p.supplyMillivolts = 12600;
         p.outputs = 0x01;
         p.powerType = 0;
         p.powerRange = 0;
         p.backupChargeState = 2;
         p.batteryMillivolts = 8400;
         p.batteryTemperature = 25;
         p.batteryCapacity = 86;
         p.lowThreshold = 1150;
         p.highThreshold = 1250;
         p.delayTimeIndex = 6;
         p.delayTimeStarted = std::chrono::steady_clock::now() + std::chrono::hours(24);
     },
     {{1001, "BX93_R07"}, {1003, "C"}, {1004, "ON"}, {1005, "12.6 V"}, {1015, "High"}, {1018, "Low"},
      {1012, "12V"}, {1010, "12.5V  11.0V  /  25.0V   22.0V"}, {1020, "Charge Now."}, {1022, "8.4 V"},
      {1025, "25\u00B0C"}, {1026, "86"}, {1034, "11.50V"}, {1035, "12.50V"}, {1036, "240 Mins"}, {1037, "14400"}}},
    {"other values",
     [](PackState& p) {
         p.mcuVersion = 123;
         p.hwVersion = 0;
         p.ignition = 0;
         p.supplyMillivolts = 5000;
         p.outputs = 0x02;
         p.powerType = 1;
         p.powerRange = 1;
         p.backupChargeState = 5;
         p.batteryMillivolts = 0;
         p.batteryTemperature = -10;
         p.batteryCapacity = 0;
         p.lowThreshold = -50;
         p.highThreshold = 0;
         p.delayTimeIndex = 5;
         p.delayTimeStarted = std::chrono::steady_clock::now() - std::chrono::hours(1);
     },
     {{1001, "BX93_R123"}, {1003, "A"}, {1004, "OFF"}, {1005, "5.0 V"}, {1015, "Low"}, {1018, "High"},
      {1012, "24V"}, {1010, "13.0V  12.0V  /  26.0V   24.0V"}, {1020, "Idle."}, {1022, "0.0 V"},
      {1025, "-10\u00B0C"}, {1026, "0"}, {1034, "-0.50V"}, {1035, "0.00V"}, {1036, "45 Mins"}, {1037, "0"}}},
    {"values without a text",
     [](PackState& p) {
         p.hwVersion = 25;
         p.ignition = 2;
         p.outputs = 0x03;
         p.powerType = 2;
         p.powerRange = 2;
         p.backupChargeState = 6;
         p.delayTimeIndex = 7;
     },
     {{1003, "Z"}, {1004, "Undefined"}, {1015, "High"}, {1018, "High"}, {1012, "Undefined"}, {1010, "Undefined"},
      {1020, "Undefined"}, {1036, "Undefined"}}},
    {"battery status 0 passes the probe", [](PackState& p) { p.backupChargeState = 0; }, {{1020, "N/A"}}},
};

struct UpdateCase {
    const char* name;
    int button;
    std::vector<Frame> requests;
    std::vector<int> emptied;  // emptied first, then read again
    std::vector<int> reread;   // read again without being emptied
    bool clearsStatusLine;
};

const UpdateCase kUpdates[] = {
    {"system",
     1002,
     {packFrame(kPackMcu, kGet, 0x01), packFrame(kPackMcu, kGet, 0x02), packFrame(kPackMcu, kGet, 0x0A),
      packFrame(kPackMcu, kGet, 0x0B), packFrame(kPackMcu, kGet, 0x10), packFrame(kPackMcu, kGet, 0x12)},
     {1001, 1003, 1004, 1005, 1012, 1010},
     {},
     true},
    {"battery",
     1014,
     {packFrame(kSmartBattery, kGet, 0x01), packFrame(kSmartBattery, kGet, 0x02), packFrame(kSmartBattery, kGet, 0x03),
      packFrame(kSmartBattery, kGet, 0x05), packFrame(kSmartBattery, kGet, 0x0A), packFrame(kSmartBattery, kGet, 0x0B),
      packFrame(kSmartBattery, kGet, 0x0C)},
     {1020, 1022, 1025, 1026, 1034, 1035, 1037},
     {1036},
     false},
};

}  // namespace

class BatteryPageTest : public QObject {
    Q_OBJECT
private slots:
    void startsWithHiddenIndicatorsAndFixedChoices();
    void probeWithoutPackShowsOnlyNotAvailable();
    void probeThenFourteenSteps();
    void showsWhatThePackReports_data();
    void showsWhatThePackReports();
    void failedQueriesShowQuestionMarks();
    void updateEmptiesThenRereadsItsGroup_data();
    void updateEmptiesThenRereadsItsGroup();
    void packAlarmsLightTheIndicators();
};

void BatteryPageTest::startsWithHiddenIndicatorsAndFixedChoices() {
    KORVANE_REQUIRE_PRIVATE_DEV();
    UtilitySession session;
    session.start();
    const std::vector<std::pair<int, QStringList>> combos = {
        {1006, {"Low", "High"}},
        {1008, {"Low", "High"}},
        {1009, {"5 Mins", "10 Mins", "15 Mins", "20 Mins", "30 Mins", "45 Mins"}},
    };
    for (const auto& [id, items] : combos) {
        const QComboBox& combo = *session.combo(kBatteryPage, id);
        QCOMPARE(comboItems(combo), items);
        QCOMPARE(combo.currentIndex(), 0);
    }
    const std::map<int, QString> indicatorTexts = {{1027, "Low Backup Battery"},
                                                   {1032, "Over Temperature"},
                                                   {1028, "Under Temperature"},
                                                   {1033, "Vin Lost"}};
    for (const auto& [id, text] : indicatorTexts) {
        const QLineEdit& indicator = *session.field(kBatteryPage, id);
        QCOMPARE(indicator.text(), text);
        QCOMPARE(indicator.palette().color(QPalette::Text), QColor(255, 0, 0));
    }
    QCOMPARE(shownIndicators(session), std::set<int>{});
    // Nothing is read before the tab is selected.
    QVERIFY(session.waitForFirstPolling());
    QVERIFY(packRequests(session).empty());
}

// Without a pack the probe goes unanswered: "N/A" is all the page shows,
// and neither the timer nor a later selection asks the pack again.
void BatteryPageTest::probeWithoutPackShowsOnlyNotAvailable() {
    KORVANE_REQUIRE_PRIVATE_DEV();
    UtilitySession session;
    session.board()->withState([](BoardState& s) { s.pack.present = false; });
    openBatteryPage(session);
    QCOMPARE(fieldText(session, 1020), QStringLiteral("N/A"));
    QTest::qWait(300);
    for (int id : kFields) {
        if (id != 1020) QVERIFY2(fieldText(session, id).isEmpty(), qPrintable(QString::number(id)));
    }
    QCOMPARE(session.window().statusLine().text(), QString());
    QVERIFY(!batteryPage(session).IsTimerArmed(CPollingPage::kPollTimer));

    clickTab(session.window(), 0);
    clickTab(session.window(), kBatteryPage);
    QTest::qWait(300);
    QCOMPARE(packRequests(session), std::vector<Frame>{kProbe});
    QCOMPARE(fieldText(session, 1020), QStringLiteral("N/A"));
}

void BatteryPageTest::probeThenFourteenSteps() {
    KORVANE_REQUIRE_PRIVATE_DEV();
    UtilitySession session;
    openBatteryPage(session);
    QVERIFY(session.waitForPolling(kBatteryPage));
    std::vector<Frame> expected{kProbe};
    expected.insert(expected.end(), kPollSequence.begin(), kPollSequence.end());
    QCOMPARE(packRequests(session), expected);
    QCOMPARE(session.window().statusLine().text(), QString());

    // Selecting the tab again reads nothing.
    clickTab(session.window(), 0);
    clickTab(session.window(), kBatteryPage);
    QTest::qWait(300);
    QCOMPARE(packRequests(session), expected);
}

void BatteryPageTest::showsWhatThePackReports_data() { addRowsByName(kReadings); }

void BatteryPageTest::showsWhatThePackReports() {
    KORVANE_REQUIRE_PRIVATE_DEV();
    QFETCH(int, row);
    const Reading& reading = kReadings[row];
    UtilitySession session;
    session.board()->withState([&reading](BoardState& s) { reading.pack(s.pack); });
    openBatteryPage(session);
    QVERIFY(session.waitForPolling(kBatteryPage));
    verifyFields(session, kBatteryPage, reading.fields);
}

// The probe is answered, every query of the sequence then gets an answer
// that does not end its inner frame: each routine writes "?" into each of
// its fields.
void BatteryPageTest::failedQueriesShowQuestionMarks() {
    KORVANE_REQUIRE_PRIVATE_DEV();
    UtilitySession session;
    session.start();
    QVERIFY(session.waitForFirstPolling());  // its answers would take the faults
    clickTab(session.window(), kBatteryPage);
    session.board()->injectFault(korvane::sim::Fault(korvane::sim::FaultKind::WrongCount),
                                 static_cast<int>(kPollSequence.size()));
    QVERIFY(session.waitForPolling(kBatteryPage));
    QCOMPARE(packRequests(session).size(), kPollSequence.size() + 1);
    for (int id : kFields) {
        QVERIFY2(fieldText(session, id) == QStringLiteral("?"),
                 qPrintable(QStringLiteral("%1: \"%2\"").arg(id).arg(fieldText(session, id))));
    }
    QCOMPARE(session.window().statusLine().text(), QString());
}

void BatteryPageTest::updateEmptiesThenRereadsItsGroup_data() { addRowsByName(kUpdates); }

// After the sequence the pack reports other values; the button empties its
// fields, then reads them one by one with at least the pause between two
// requests. The other fields are neither emptied nor read.
void BatteryPageTest::updateEmptiesThenRereadsItsGroup() {
    KORVANE_REQUIRE_PRIVATE_DEV();
    QFETCH(int, row);
    const UpdateCase& update = kUpdates[row];
    UtilitySession session;
    openBatteryPage(session);
    QVERIFY(session.waitForPolling(kBatteryPage));
    session.board()->withState([](BoardState& s) {
        PackState& p = s.pack;
        p.mcuVersion = 9, p.hwVersion = 3, p.ignition = 0, p.supplyMillivolts = 24100, p.powerType = 1;
        p.powerRange = 1, p.outputs = 0x03, p.backupChargeState = 3, p.batteryMillivolts = 7100;
        p.batteryTemperature = 31, p.batteryCapacity = 40, p.lowThreshold = 1000, p.highThreshold = 1100;
        p.delayTimeIndex = 3, p.delayTimeStarted = std::chrono::steady_clock::now() + std::chrono::hours(24);
    });
    session.window().statusLine().setText(QStringLiteral("before"));
    session.clearRequests();
    ArrivalTimes arrivals(*session.board());
    TextHistory history(session, kFields);

    QTest::mouseClick(session.button(kBatteryPage, update.button), Qt::LeftButton);

    QCOMPARE(packRequests(session), update.requests);
    QCOMPARE(session.window().statusLine().text(),
             update.clearsStatusLine ? QString() : QStringLiteral("before"));
    const std::set<int> emptied(update.emptied.begin(), update.emptied.end());
    const std::set<int> reread(update.reread.begin(), update.reread.end());
    for (int id : kFields) {
        const QStringList texts = history.of(id);
        const QString what = QStringLiteral("%1: %2").arg(id).arg(texts.join(QStringLiteral(" | ")));
        if (emptied.count(id)) {
            QVERIFY2(texts.size() == 2 && texts[0].isEmpty() && !texts[1].isEmpty(), qPrintable(what));
        } else if (reread.count(id)) {
            QVERIFY2(texts.size() == 1 && !texts[0].isEmpty(), qPrintable(what));
        } else {
            QVERIFY2(texts.isEmpty(), qPrintable(what));
        }
    }
    // The pause comes on top of each answer's time, so no two requests can be
    // closer than it.
    const auto times = arrivals.times();
    QCOMPARE(times.size(), update.requests.size());
    for (size_t i = 1; i < times.size(); ++i) {
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(times[i] - times[i - 1]);
        QVERIFY2(gap.count() >= 50, qPrintable(QStringLiteral("gap %1: %2 ms").arg(i).arg(gap.count())));
    }
}

// The alarms come while "Config 1" is shown: each shows the indicators of
// its bits and "Clear", hides nothing, and only "Clear" hides them. The
// indicators are then there when the tab is opened.
void BatteryPageTest::packAlarmsLightTheIndicators() {
    KORVANE_REQUIRE_PRIVATE_DEV();
    UtilitySession session;
    session.start();
    ForeignThreadWatch threads;
    for (const auto& [bit, id] : kIndicatorBits) session.field(kBatteryPage, id)->installEventFilter(&threads);
    session.button(kBatteryPage, kClear)->installEventFilter(&threads);

    struct Step {
        int alarm;  // or -1: click "Clear"
        std::set<int> shown;
    };
    const Step steps[] = {
        {0x05, {1027, 1028, kClear}},
        {0x02, {1027, 1028, 1032, kClear}},
        {-1, {}},
        {0x00, {}},
        {0x10, {kClear}},
        {0x08, {1033, kClear}},
        {-1, {}},
        {0xFF, {1027, 1028, 1032, 1033, kClear}},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        const Step& step = steps[i];
        if (step.alarm < 0) {
            // The page is behind another tab, where no mouse reaches it.
            session.button(kBatteryPage, kClear)->click();
        } else {
            QVERIFY(korvane::sim::raisePackAlarm(*session.board(), static_cast<uint8_t>(step.alarm)));
        }
        if (step.shown.empty()) {
            QTest::qWait(step.alarm < 0 ? 0 : 300);
            QVERIFY2(shownIndicators(session).empty(), qPrintable(QString::number(i)));
        } else {
            QTRY_VERIFY2_WITH_TIMEOUT(shownIndicators(session) == step.shown, qPrintable(QString::number(i)), 5000);
        }
    }
    QVERIFY(!threads.foreign);
    QVERIFY(session.waitForFirstPolling());
    QVERIFY(packRequests(session).empty());  // an alarm reads nothing

    clickTab(session.window(), kBatteryPage);
    QVERIFY(session.field(kBatteryPage, 1027)->isVisible());
    QVERIFY(session.button(kBatteryPage, kClear)->isVisible());
}

KORVANE_QTEST_MAIN(BatteryPageTest)
#include "battery_page_test.moc"
