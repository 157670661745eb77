// The "System Event" page against the simulated board: the lines its log
// makes of the system alarms and the sleep key, their time stamps, the
// limit of 100 lines, events of several library threads at once, and the
// sleep request with its two outcomes, also for a burst of keys whose boxes
// nobody closes. The sleep request always goes to a
// handler of the test: no test puts the machine to sleep.
#include <QAbstractItemModel>
#include <QApplication>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "CDialogConfigTab7.h"
#include "board/events.h"
#include "dialog/dialog_builder.h"
#include "dialog/tab_control.h"
#include "platform/local_time.h"
#include "platform/suspend.h"
#include "support/qt_test_main.h"
#include "support/tab_click.h"
#include "support/utility_session.h"
#include "ui/message_box.h"

using namespace korvane::utility;
using namespace korvane::utility::testing;
using korvane::sim::raiseKey;
using korvane::sim::raiseSystemAlarm;

namespace {

constexpr int kEventPage = 6;
constexpr uint8_t kSleepKey = 0x81;
constexpr uint8_t kAllAlarms = 0x1F;
const QStringList kAlarmTexts = {"Over voltage", "Lower voltage", "Over temperature", "Lower temperature",
                                 "Fan error"};

// 7 March 2024, 14:05:09, a Thursday, with milliseconds that never show.
constexpr LocalTime kThursday = {2024, 3, 7, 4, 14, 5, 9, 678};
const QString kThursdayStamp = QStringLiteral("2024/3/7 14:5:9 ");

// The local time the page reads: a fixed time, or with advance() a new
// second per reading (line n then shows 10:m:s with m * 60 + s = n). It is
// read on the library's event threads.
class TestClock {
public:
    void fixed(const LocalTime& time) {
        std::lock_guard guard(lock_);
        time_ = time;
        counting_ = false;
    }
    void counting() {
        std::lock_guard guard(lock_);
        counting_ = true;
        readings_ = 0;
    }
    LocalTime read() {
        std::lock_guard guard(lock_);
        if (!counting_) return time_;
        const int n = readings_++;
        return {2024, 1, 2, 2, 10, n / 60, n % 60, 0};
    }
    static QString countedStamp(int n) { return QStringLiteral("2024/1/2 10:%1:%2 ").arg(n / 60).arg(n % 60); }

private:
    std::mutex lock_;
    LocalTime time_ = kThursday;
    bool counting_ = false;
    int readings_ = 0;
};

TestClock g_clock;

// Everything that happens to the log, seen from the list's model as it
// happens (direct connections, so also an insertion on a wrong thread).
class LogWatch {
public:
    explicit LogWatch(QListWidget& list) : list_(list) {
        QAbstractItemModel* model = list.model();
        QObject::connect(model, &QAbstractItemModel::rowsInserted, model,
                         [this](const QModelIndex&, int first, int last) {
                             noteThread();
                             for (int row = first; row <= last; ++row) {
                                 inserted_.append(list_.item(row)->text());
                                 if (row != list_.count() - 1) notAtTheEnd_ = true;
                             }
                             largest_ = std::max(largest_, list_.count());
                         }, Qt::DirectConnection);
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, model, [this] { noteThread(); },
                         Qt::DirectConnection);
    }

    // The lines in the order in which they were added.
    const QStringList& inserted() const { return inserted_; }
    int largestCount() const { return largest_; }
    bool insertedOnlyAtTheEnd() const { return !notAtTheEnd_; }
    bool onlyTheUiThreadTouchedIt() const { return !foreignThread_; }

private:
    void noteThread() {
        if (QThread::currentThread() != qApp->thread()) foreignThread_ = true;
    }

    QListWidget& list_;
    QStringList inserted_;
    int largest_ = 0;
    bool notAtTheEnd_ = false;
    bool foreignThread_ = false;
};

// The page's window exists once the main window has been shown.
QListWidget& eventLog(UtilitySession& session) {
    return *controlOf<QListWidget>(session.window().page(kEventPage), 1031);
}

QStringList lines(const QListWidget& list) {
    QStringList texts;
    for (int i = 0; i < list.count(); ++i) texts.append(list.item(i)->text());
    return texts;
}

QStringList stamped(const QString& stamp, const QStringList& texts) {
    QStringList result;
    for (const QString& text : texts) result.append(stamp + text);
    return result;
}

// The alarm texts of the set bits, in table order.
QStringList alarmTexts(uint8_t bits) {
    QStringList texts;
    for (int bit = 0; bit < kAlarmTexts.size(); ++bit) {
        if (bits & (1 << bit)) texts.append(kAlarmTexts[bit]);
    }
    return texts;
}

// Raises the alarm and waits until the log has grown by its lines.
bool raiseAndWait(UtilitySession& session, LogWatch& watch, uint8_t bits) {
    const qsizetype expected = watch.inserted().size() + alarmTexts(bits).size();
    raiseSystemAlarm(*session.board(), bits);
    return QTest::qWaitFor([&] { return watch.inserted().size() >= expected; }, 5000);
}

// True when in every prefix of the lines `later` occurs no more often than
// `earlier`: each event thread added its two lines in their order.
bool pairsInOrder(const QStringList& texts, const QString& earlier, const QString& later) {
    int balance = 0;
    for (const QString& text : texts) {
        if (text.endsWith(earlier)) ++balance;
        if (text.endsWith(later) && --balance < 0) return false;
    }
    return balance == 0;
}

struct SuspendCall {
    bool hibernate, force, disableWakeEvents;
    bool onUiThread;
};

}  // namespace

class SystemEventPageTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void logsTheAlarmBitsInTableOrder_data();
    void logsTheAlarmBitsInTableOrder();
    void timeStampsAreNotZeroPadded_data();
    void timeStampsAreNotZeroPadded();
    void keepsTheNewestHundredLinesInView();
    void concurrentEventThreadsKeepOrderAndLimit();
    void sleepKeyAsksForSleep_data();
    void sleepKeyAsksForSleep();
    void openBoxesHoldUpNoEvent();

private:
    std::mutex suspendLock_;
    std::vector<SuspendCall> suspendCalls_;
    std::atomic<bool> suspendAnswer_{false};
};

// Every test gets the test clock and a sleep handler that records and
// answers as told, so a sleep key can never reach the machine.
void SystemEventPageTest::init() {
    g_clock.fixed(kThursday);
    setLocalTimeSource([] { return g_clock.read(); });
    {
        std::lock_guard guard(suspendLock_);
        suspendCalls_.clear();
    }
    suspendAnswer_ = false;
    setSuspendHandler([this](bool hibernate, bool force, bool disableWakeEvents) {
        std::lock_guard guard(suspendLock_);
        suspendCalls_.push_back({hibernate, force, disableWakeEvents, QThread::currentThread() == qApp->thread()});
        // The line that reports success is stamped when this call returns.
        g_clock.fixed({2024, 3, 7, 4, 14, 6, 0, 0});
        return suspendAnswer_.load();
    });
}

void SystemEventPageTest::cleanup() {
    setLocalTimeSource({});
    // Still not the system's: a late event of a test must not reach it.
    setSuspendHandler([](bool, bool, bool) { return false; });
}

void SystemEventPageTest::logsTheAlarmBitsInTableOrder_data() {
    QTest::addColumn<int>("bits");
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("0x05") << 0x05 << QStringList{"Over voltage", "Over temperature"};
    QTest::newRow("0x1F") << 0x1F << kAlarmTexts;
    QTest::newRow("0x0A") << 0x0A << QStringList{"Lower voltage", "Lower temperature"};
    QTest::newRow("0x20") << 0x20 << QStringList{};
    QTest::newRow("0xF0: high bits mean nothing") << 0xF0 << QStringList{"Fan error"};
    QTest::newRow("0") << 0x00 << QStringList{};
}

// A fan error raised once the alarm's own lines (if any) are in the log
// marks the end. It goes out only then: the two events' callbacks run on
// threads of their own, so an earlier marker could overtake the alarm.
void SystemEventPageTest::logsTheAlarmBitsInTableOrder() {
    KORVANE_REQUIRE_PRIVATE_DEV();
    QFETCH(int, bits);
    QFETCH(QStringList, texts);
    UtilitySession session;
    session.start();
    LogWatch watch(eventLog(session));

    QVERIFY(raiseAndWait(session, watch, static_cast<uint8_t>(bits)));
    raiseSystemAlarm(*session.board(), 0x10);
    const QStringList expected = stamped(kThursdayStamp, texts + QStringList{"Fan error"});
    QTRY_COMPARE_WITH_TIMEOUT(watch.inserted().size(), expected.size(), 5000);
    QTest::qWait(100);  // nothing more comes
    QCOMPARE(lines(eventLog(session)), expected);
    QVERIFY(watch.onlyTheUiThreadTouchedIt());
}

void SystemEventPageTest::timeStampsAreNotZeroPadded_data() {
    QTest::addColumn<int>("year");
    QTest::addColumn<int>("month");
    QTest::addColumn<int>("day");
    QTest::addColumn<int>("hour");
    QTest::addColumn<int>("minute");
    QTest::addColumn<int>("second");
    QTest::addColumn<QString>("stamp");
    QTest::newRow("single digits") << 2024 << 3 << 7 << 8 << 5 << 9 << QStringLiteral("2024/3/7 8:5:9 ");
    QTest::newRow("two digits") << 2023 << 12 << 31 << 23 << 59 << 58 << QStringLiteral("2023/12/31 23:59:58 ");
    QTest::newRow("midnight") << 2025 << 1 << 1 << 0 << 0 << 0 << QStringLiteral("2025/1/1 0:0:0 ");
    QTest::newRow("ten past ten") << 2010 << 10 << 10 << 10 << 10 << 10 << QStringLiteral("2010/10/10 10:10:10 ");
}

void SystemEventPageTest::timeStampsAreNotZeroPadded() {
    KORVANE_REQUIRE_PRIVATE_DEV();
    QFETCH(int, year);
    QFETCH(int, month);
    QFETCH(int, day);
    QFETCH(int, hour);
    QFETCH(int, minute);
    QFETCH(int, second);
    QFETCH(QString, stamp);
    g_clock.fixed({year, month, day, 3, hour, minute, second, 999});
    UtilitySession session;
    session.start();
    LogWatch watch(eventLog(session));
    QVERIFY(raiseAndWait(session, watch, 0x01));
    QCOMPARE(lines(eventLog(session)), QStringList{stamp + QStringLiteral("Over voltage")});
}

// 21 alarms of five lines each, one after the other: the log drops the
// oldest line before each addition beyond 100 and shows the newest one.
void SystemEventPageTest::keepsTheNewestHundredLinesInView() {
    KORVANE_REQUIRE_PRIVATE_DEV();
    g_clock.counting();
    UtilitySession session;
    session.start();
    QListWidget& log = eventLog(session);
    LogWatch watch(log);
    clickTab(session.window(), kEventPage);
    QTRY_VERIFY(log.isVisible());

    constexpr int kRounds = 21;
    for (int round = 0; round < kRounds; ++round) {
        QVERIFY(raiseAndWait(session, watch, kAllAlarms));
        QCOMPARE(log.currentRow(), log.count() - 1);
        QTest::qWait(0);
        const QRect newest = log.visualItemRect(log.item(log.count() - 1));
        QVERIFY2(log.viewport()->rect().intersects(newest), qPrintable(QString::number(round)));
    }

    QStringList expected;
    for (int n = kRounds * 5 - CDialogConfigTab7::kMaxEventLines; n < kRounds * 5; ++n)
        expected.append(TestClock::countedStamp(n) + kAlarmTexts[n % 5]);
    QCOMPARE(lines(log), expected);
    QCOMPARE(watch.largestCount(), CDialogConfigTab7::kMaxEventLines);
    QVERIFY(watch.insertedOnlyAtTheEnd());
    QVERIFY(watch.onlyTheUiThreadTouchedIt());
}

// Twenty alarm events arrive while the user-interface thread is busy, so
// the lines of their threads all wait to be added at once, with the log near
// its limit. Each thread's two lines keep their order, every line goes to the
// end, and the log never holds more than 100 lines.
void SystemEventPageTest::concurrentEventThreadsKeepOrderAndLimit() {
    KORVANE_REQUIRE_PRIVATE_DEV();
    UtilitySession session;
    session.start();
    QListWidget& log = eventLog(session);
    LogWatch watch(log);
    QVERIFY(session.waitForFirstPolling());
    for (int round = 0; round < 19; ++round) QVERIFY(raiseAndWait(session, watch, kAllAlarms));
    QVERIFY(raiseAndWait(session, watch, 0x01));
    const qsizetype before = watch.inserted().size();
    QCOMPARE(before, qsizetype(96));

    constexpr int kEventsEach = 10;
    for (int i = 0; i < kEventsEach; ++i) {
        raiseSystemAlarm(*session.board(), 0x03);  // "Over voltage", then "Lower voltage"
        raiseSystemAlarm(*session.board(), 0x0C);  // "Over temperature", then "Lower temperature"
    }
    QThread::msleep(400);  // busy: the event threads queue up meanwhile
    QTRY_COMPARE_WITH_TIMEOUT(watch.inserted().size(), before + 4 * kEventsEach, 10000);

    const QStringList added = watch.inserted().mid(before);
    QVERIFY2(pairsInOrder(added, "Over voltage", "Lower voltage"), qPrintable(added.join('\n')));
    QVERIFY2(pairsInOrder(added, "Over temperature", "Lower temperature"), qPrintable(added.join('\n')));
    QCOMPARE(watch.largestCount(), CDialogConfigTab7::kMaxEventLines);
    QVERIFY(watch.insertedOnlyAtTheEnd());
    QCOMPARE(lines(log), watch.inserted().mid(watch.inserted().size() - CDialogConfigTab7::kMaxEventLines));
    QVERIFY(watch.onlyTheUiThreadTouchedIt());
}

void SystemEventPageTest::sleepKeyAsksForSleep_data() {
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QStringList>("boxes");
    QTest::newRow("sleep accepted") << true
                                    << QStringList{"2024/3/7 14:5:9 Sleep Key",
                                                   "2024/3/7 14:6:0 The system is suspended."}
                                    << QStringList{};
    QTest::newRow("sleep refused") << false << QStringList{"2024/3/7 14:5:9 Sleep Key"}
                                   << QStringList{"Suspend Failed!!!"};
}

// The key comes while "Config 1" is shown. The request is sleep, forced,
// with wake events kept, made on the event thread; a refusal is reported by
// a message box of the page, shown by the user-interface thread.
void SystemEventPageTest::sleepKeyAsksForSleep() {
    KORVANE_REQUIRE_PRIVATE_DEV();
    QFETCH(bool, accepted);
    QFETCH(QStringList, log);
    QFETCH(QStringList, boxes);
    suspendAnswer_ = accepted;
    UtilitySession session;
    session.start();
    LogWatch watch(eventLog(session));
    QVERIFY(session.waitForFirstPolling());

    struct Box {
        QString text, caption;
        bool onUiThread;
        QWidget* owner;
    };
    QList<Box> shown;
    setMessageBoxObserver([&shown](QMessageBox& box) {
        shown.append({box.text(), box.windowTitle(), QThread::currentThread() == qApp->thread(), box.parentWidget()});
        QTimer::singleShot(0, &box, [&box] { box.button(QMessageBox::Ok)->click(); });
    });

    raiseKey(*session.board(), kSleepKey);
    QTRY_COMPARE_WITH_TIMEOUT(watch.inserted().size(), log.size(), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(shown.size(), boxes.size(), 5000);
    QTest::qWait(200);  // nothing more comes
    setMessageBoxObserver({});

    QCOMPARE(lines(eventLog(session)), log);
    QCOMPARE(session.window().tabControl().currentSelection(), 0);
    for (qsizetype i = 0; i < shown.size(); ++i) {
        QCOMPARE(shown[i].text, boxes[i]);
        QCOMPARE(shown[i].caption, QStringLiteral("Korvane_Utility"));
        QVERIFY(shown[i].onUiThread);
        QCOMPARE(shown[i].owner, &session.window().page(kEventPage));
    }
    std::lock_guard guard(suspendLock_);
    QCOMPARE(suspendCalls_.size(), size_t(1));
    const SuspendCall& call = suspendCalls_.front();
    QVERIFY(!call.hibernate);
    QVERIFY(call.force);
    QVERIFY(!call.disableWakeEvents);
    QVERIFY(!call.onUiThread);
    QVERIFY(watch.onlyTheUiThreadTouchedIt());
}

// A burst of 20 sleep keys, every request refused. While the first box
// waits for the user, every key's line is there with the time the key came,
// and an alarm raised then shows at once with its own time. The boxes come
// one at a time, each shown once the one before is closed. (The checks run
// inside the open box, as the user-interface thread does then.)
void SystemEventPageTest::openBoxesHoldUpNoEvent() {
    KORVANE_REQUIRE_PRIVATE_DEV();
    UtilitySession session;
    session.start();
    LogWatch watch(eventLog(session));
    QVERIFY(session.waitForFirstPolling());

    // Refused at once, with the clock left alone.
    setSuspendHandler([this](bool hibernate, bool force, bool disableWakeEvents) {
        std::lock_guard guard(suspendLock_);
        suspendCalls_.push_back({hibernate, force, disableWakeEvents, QThread::currentThread() == qApp->thread()});
        return false;
    });
    constexpr int kKeys = 20;
    QList<QPointer<QMessageBox>> shown;
    qsizetype mostOpen = 0;
    QStringList linesWhileOpen;  // the log while the first box is open, the alarm's line last
    const auto openBoxes = [&shown] {
        return std::count_if(shown.begin(), shown.end(),
                             [](const QPointer<QMessageBox>& box) { return box && box->isVisible(); });
    };
    const auto whileTheFirstBoxIsOpen = [&] {
        (void)QTest::qWaitFor([&] { return watch.inserted().size() == kKeys; }, 5000);
        g_clock.fixed({2024, 3, 7, 4, 14, 7, 30, 0});  // the clock moves on before the alarm
        raiseSystemAlarm(*session.board(), 0x10);
        (void)QTest::qWaitFor([&] { return watch.inserted().size() == kKeys + 1; }, 5000);
        linesWhileOpen = watch.inserted();
        g_clock.fixed({2024, 3, 8, 5, 9, 0, 0, 0});
    };
    setMessageBoxObserver([&](QMessageBox& box) {
        shown.append(&box);
        QTimer::singleShot(0, &box, [&, first = shown.size() == 1, box = &box] {
            if (first) whileTheFirstBoxIsOpen();
            mostOpen = std::max(mostOpen, openBoxes());
            box->button(QMessageBox::Ok)->click();
        });
    });

    for (int i = 0; i < kKeys; ++i) raiseKey(*session.board(), kSleepKey);
    QTRY_COMPARE_WITH_TIMEOUT(shown.size(), qsizetype(kKeys), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(openBoxes(), qsizetype(0), 5000);
    QTest::qWait(200);  // nothing more comes
    setMessageBoxObserver({});

    QCOMPARE(linesWhileOpen, stamped(kThursdayStamp, QStringList(kKeys, QStringLiteral("Sleep Key"))) +
                                 QStringList{QStringLiteral("2024/3/7 14:7:30 Fan error")});
    QCOMPARE(watch.inserted(), linesWhileOpen);
    QCOMPARE(shown.size(), qsizetype(kKeys));
    QCOMPARE(mostOpen, qsizetype(1));
    for (const QPointer<QMessageBox>& box : shown) QVERIFY(box.isNull());  // each closed, and gone
    std::lock_guard guard(suspendLock_);
    QCOMPARE(suspendCalls_.size(), size_t(kKeys));
    QVERIFY(watch.onlyTheUiThreadTouchedIt());
}

KORVANE_QTEST_MAIN(SystemEventPageTest)
#include "system_event_page_test.moc"
