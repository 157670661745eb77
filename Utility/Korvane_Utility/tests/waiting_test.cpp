// The main window while a request waits for the board: it keeps painting
// and shows a wait cursor, holds back the user's input and the pages'
// timers, and the requests go on the line in the order and with the
// spacing they always had. And when the board goes away: the status line
// says so, no field keeps a value that is no longer current, and the pages
// read afresh once the board is back.
#include <QApplication>
#include <QCursor>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <mutex>

#include "Korvane.h"
#include "dialog/tab_control.h"
#include "support/qt_test_main.h"
#include "support/utility_session.h"
#include "ui/board_call.h"

using namespace korvane::utility;
using namespace korvane::utility::testing;
using korvane::sim::Frame;

namespace {

constexpr uint8_t kGet = 0x02;

// The first page's polling sequence, in order.
const std::vector<Frame> kFirstVisit = {
    mcuFrame(kGet, 0x01), mcuFrame(kGet, 0x0A), mcuFrame(kGet, 0x0B), mcuFrame(kGet, 0x24),
    mcuFrame(kGet, 0x1C), mcuFrame(kGet, 0x15), mcuFrame(kGet, 0x16), mcuFrame(kGet, 0x17),
    mcuFrame(kGet, 0x18), mcuFrame(kGet, 0x2D, {0x00}),
};
// What "Update" of Config 1 reads.
const std::vector<Frame> kUpdate(kFirstVisit.begin(), kFirstVisit.begin() + 4);

// The board never answers requests of this item.
void silence(korvane::sim::Board& board, const Frame& item) {
    board.handle(item.device, item.command, item.address,
                 [](const Frame&, korvane::sim::BoardState&) { return korvane::sim::Reply::none(); });
}

// When the board received each request.
class ArrivalClock {
public:
    explicit ArrivalClock(korvane::sim::Board& board) {
        board.setObserver([this](korvane::sim::Direction direction, const Frame&) {
            if (direction != korvane::sim::Direction::Received) return;
            std::lock_guard guard(lock_);
            times_.push_back(std::chrono::steady_clock::now());
        });
    }
    // Milliseconds from request i - 1 to request i.
    long long gap(size_t i) const {
        std::lock_guard guard(lock_);
        if (i == 0 || i >= times_.size()) return -1;
        return std::chrono::duration_cast<std::chrono::milliseconds>(times_[i] - times_[i - 1]).count();
    }

private:
    mutable std::mutex lock_;
    std::vector<std::chrono::steady_clock::time_point> times_;
};

// Asks the window to repaint every few milliseconds, and counts what
// happened while a call waited for the board: the paints, and whether the
// pointer was the wait cursor.
class WaitObserver : public QObject {
public:
    explicit WaitObserver(QWidget& window) : window_(window) {
        window.installEventFilter(this);
        connect(&ticker_, &QTimer::timeout, this, [this] {
            if (!waitingForBoard()) return;
            ++ticksWhileWaiting_;
            const QCursor* cursor = QApplication::overrideCursor();
            if (cursor != nullptr && cursor->shape() == Qt::WaitCursor) ++waitCursorTicks_;
            window_.update();
        });
        ticker_.start(20);
    }
    ~WaitObserver() override { window_.removeEventFilter(this); }

    int paintsWhileWaiting() const { return paintsWhileWaiting_; }
    int ticksWhileWaiting() const { return ticksWhileWaiting_; }
    int waitCursorTicks() const { return waitCursorTicks_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && waitingForBoard()) ++paintsWhileWaiting_;
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget& window_;
    QTimer ticker_;
    int paintsWhileWaiting_ = 0;
    int ticksWhileWaiting_ = 0;
    int waitCursorTicks_ = 0;
};

}  // namespace

class WaitingTest : public QObject {
    Q_OBJECT
private slots:
    void paintsThroughASilenceAndKeepsTheFirstVisitsSequence();
    void holdsAClickUntilTheAnswerHasTimedOut();
    void aLostBoardLeavesNoStaleValueAndIsReadAfreshWhenBack();
};

// Three requests go unanswered, 3 s in all: the window repaints in each
// wait, with the wait cursor, and the sequence and its spacing are as ever.
void WaitingTest::paintsThroughASilenceAndKeepsTheFirstVisitsSequence() {
    KORVANE_REQUIRE_PRIVATE_DEV();
    UtilitySession session;
    for (size_t i = 0; i < 3; ++i) silence(*session.board(), kFirstVisit[i]);
    ArrivalClock clock(*session.board());
    WaitObserver observer(session.window());
    session.start();
    QVERIFY(session.waitForFirstPolling());

    QCOMPARE(session.requests(), kFirstVisit);
    for (int id : {1003, 1004, 1005}) QCOMPARE(session.field(0, id)->text(), QStringLiteral("?"));
    // After each time-out the next request follows by the poll timer's
    // 100 ms at least, as after an answer (timers never fire early).
    for (size_t i = 1; i < kFirstVisit.size(); ++i) {
        const long long least = i <= 3 ? 1000 + 90 : 90;
        QVERIFY2(clock.gap(i) >= least, qPrintable(QStringLiteral("gap %1: %2 ms").arg(i).arg(clock.gap(i))));
    }
    QVERIFY2(observer.paintsWhileWaiting() >= 3, qPrintable(QString::number(observer.paintsWhileWaiting())));
    QVERIFY(observer.waitCursorTicks() > 0);
    QVERIFY(QApplication::overrideCursor() == nullptr);
}

// A click on "Update" while the watchdog's request waits runs once that
// request has timed out, between two steps of the polling, as a click on a
// window that was busy always did; its own requests keep their order.
void WaitingTest::holdsAClickUntilTheAnswerHasTimedOut() {
    KORVANE_REQUIRE_PRIVATE_DEV();
    UtilitySession session;
    const Frame watchdog = kFirstVisit[4];
    silence(*session.board(), watchdog);
    // The click comes from the event loop that runs while the watchdog's
    // request waits.
    bool clicked = false;
    size_t requestsAfterClick = 0;
    QTimer clicker;
    connect(&clicker, &QTimer::timeout, this, [&] {
        if (clicked || !waitingForBoard() || session.requests().size() < 5) return;
        clicked = true;
        QPushButton* update = session.button(0, 1045);
        // Through the window system, as a user's click comes.
        QTest::mouseClick(session.window().windowHandle(), Qt::LeftButton, {},
                          update->mapTo(&session.window(), update->rect().center()));
        requestsAfterClick = session.requests().size();
    });
    clicker.start(20);
    session.start();
    QVERIFY(session.waitForFirstPolling());

    QVERIFY(clicked);
    QCOMPARE(requestsAfterClick, size_t(5));  // the click ran nothing while the request waited
    std::vector<Frame> expected(kFirstVisit.begin(), kFirstVisit.begin() + 5);
    expected.insert(expected.end(), kUpdate.begin(), kUpdate.end());
    expected.insert(expected.end(), kFirstVisit.begin() + 5, kFirstVisit.end());
    QCOMPARE(session.requests(), expected);
}

void WaitingTest::aLostBoardLeavesNoStaleValueAndIsReadAfreshWhenBack() {
    KORVANE_REQUIRE_PRIVATE_DEV();
    UtilitySession session;
    session.start();
    QVERIFY(session.waitForFirstPolling());
    const QString bios = session.field(0, 1001)->text();
    CKorvane_UtilityDlg& window = session.window();
    constexpr int kPoePage = 5;
    window.tabControl().setCurrentSelection(kPoePage);
    window.ShowPageForSelection(kPoePage);
    QVERIFY(session.waitForPolling(kPoePage));
    QCOMPARE(session.field(kPoePage, 1005)->text(), QStringLiteral("Power on"));

    // The line hangs up; the next read finds it gone.
    session.removeBoard();
    window.tabControl().setCurrentSelection(0);
    window.ShowPageForSelection(0);
    QTest::mouseClick(session.button(0, 1045), Qt::LeftButton);  // Update
    QTRY_COMPARE(window.statusLine().text(), QString::fromUtf8(CKorvane_UtilityDlg::kBoardLostText));
    QVERIFY(boardLost());
    for (int id : {1005, 1010, 1026, 1037, 1001, 1004}) {
        QVERIFY2(session.field(kPoePage, id)->text() == QStringLiteral("?"), qPrintable(QString::number(id)));
    }
    QCOMPARE(session.field(0, 1003)->text(), QStringLiteral("?"));
    QCOMPARE(session.field(0, 1001)->text(), bios);  // not the board's
    // A failed set still says so in its own words.
    QTest::mouseClick(session.button(0, 1017), Qt::LeftButton);
    QCOMPARE(window.statusLine().text(), QStringLiteral("Set GPS Control Failed!!!"));
    // A page switch empties the status line; the page's reads fill it again.
    window.ShowPageForSelection(1);
    QVERIFY(session.waitForPolling(1));
    QCOMPARE(window.statusLine().text(), QString::fromUtf8(CKorvane_UtilityDlg::kBoardLostText));

    // Back (the library's next answer): every page reads at its next visit.
    noteBoardResult(KORVANE_OK);
    QVERIFY(!boardLost());
    for (int page : {0, 1, 2, 3, 4, kPoePage}) {
        QVERIFY2(!session.pollingPage(page).IsPollingStarted(), qPrintable(QString::number(page)));
    }
}

KORVANE_QTEST_MAIN(WaitingTest)
#include "waiting_test.moc"
