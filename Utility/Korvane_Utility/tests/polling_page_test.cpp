// The polling pattern of the pages: one read routine per tick of the poll
// timer, the first at once, the others a step interval apart; once per
// start, again only after a reset.
#include <QTest>

#include <chrono>
#include <vector>

#include "dialog/polling_page.h"
#include "support/qt_test_main.h"
#include "templates/resource.h"

using namespace korvane::utility;
using Clock = std::chrono::steady_clock;

namespace {

// A page whose steps only note when they ran.
class RecordingPage : public CPollingPage {
public:
    RecordingPage(int stepCount, int intervalMs) : CPollingPage(IDD_DIALOG_CONFIG2, stepCount, intervalMs) {}

    std::vector<int> steps;
    std::vector<Clock::time_point> times;
    int finished = 0;

protected:
    void RunPollStep(int step) override {
        steps.push_back(step);
        times.push_back(Clock::now());
    }
    void OnPollingFinished() override { ++finished; }
};

long long gapMs(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count();
}

}  // namespace

class PollingPageTest : public QObject {
    Q_OBJECT
private slots:
    void runsEveryStepOnceInOrder_data();
    void runsEveryStepOnceInOrder();
    void firstStepRunsWithoutWaiting();
    void startsOnlyOnceUntilReset();
    void resetDoesNotStopARunningSequence();
};

void PollingPageTest::runsEveryStepOnceInOrder_data() {
    QTest::addColumn<int>("intervalMs");
    QTest::newRow("100 ms") << 100;
    QTest::newRow("10 ms") << 10;
}

void PollingPageTest::runsEveryStepOnceInOrder() {
    QFETCH(int, intervalMs);
    RecordingPage page(5, intervalMs);
    QVERIFY(page.Create(nullptr));
    page.StartPolling();
    QVERIFY(page.IsPollingStarted());
    QTRY_COMPARE_WITH_TIMEOUT(page.finished, 1, 10000);

    QCOMPARE(page.steps, (std::vector<int>{0, 1, 2, 3, 4}));
    for (size_t i = 1; i < page.times.size(); ++i) {
        QVERIFY2(gapMs(page.times[i - 1], page.times[i]) >= intervalMs - 2, qPrintable(QString::number(i)));
    }
    QVERIFY(!page.IsTimerArmed(CPollingPage::kPollTimer));
    QTest::qWait(3 * intervalMs);
    QCOMPARE(page.steps.size(), size_t(5));  // the timer stays off after the last step
    QCOMPARE(page.finished, 1);
}

void PollingPageTest::firstStepRunsWithoutWaiting() {
    RecordingPage page(3, 100);
    QVERIFY(page.Create(nullptr));
    page.StartPolling();
    QVERIFY(page.steps.empty());  // not inside StartPolling: on the next idle moment
    QCoreApplication::processEvents();
    QCOMPARE(page.steps, std::vector<int>{0});
}

void PollingPageTest::startsOnlyOnceUntilReset() {
    RecordingPage page(2, 10);
    QVERIFY(page.Create(nullptr));
    page.StartPolling();
    QTRY_COMPARE(page.finished, 1);
    page.StartPolling();
    QTest::qWait(50);
    QCOMPARE(page.steps.size(), size_t(2));

    page.ResetPolling();
    QVERIFY(!page.IsPollingStarted());
    QCOMPARE(page.steps.size(), size_t(2));  // a reset reads nothing by itself
    page.StartPolling();
    QTRY_COMPARE(page.finished, 2);
    QCOMPARE(page.steps, (std::vector<int>{0, 1, 0, 1}));
}

// A sequence, once started, runs to its end; a reset only makes the next
// start read again.
void PollingPageTest::resetDoesNotStopARunningSequence() {
    RecordingPage page(4, 50);
    QVERIFY(page.Create(nullptr));
    page.StartPolling();
    QTRY_COMPARE(page.steps.size(), size_t(1));
    page.ResetPolling();
    QTRY_COMPARE_WITH_TIMEOUT(page.finished, 1, 10000);
    QCOMPARE(page.steps, (std::vector<int>{0, 1, 2, 3}));
}

KORVANE_QTEST_MAIN(PollingPageTest)
#include "polling_page_test.moc"
