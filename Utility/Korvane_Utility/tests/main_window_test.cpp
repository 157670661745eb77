// The main window against the simulated board and against no device: the
// start, the window itself, the tab switch, "Load Default", the about box,
// and how the window ends.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QAbstractItemView>
#include <QSignalSpy>
#include <QWheelEvent>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <mutex>

#include "CDialogConfigTab1.h"
#include "Korvane.h"
#include "dialog/dialog_builder.h"
#include "dialog/tab_control.h"
#include "templates/templates.h"
#include "ui/window_scroller.h"
#include "firmware_sandbox.h"
#include "support/qt_test_main.h"
#include "support/utility_session.h"
#include "table_fixture.h"

using namespace korvane::utility;
using namespace korvane::utility::testing;
using korvane::sim::Frame;

namespace {

// These tests drive the whole main window through a UtilitySession and judge it by three things:
// what the window shows, which message boxes appeared, and which request frames the board
// recorded. Each test builds its own session, so neither settings nor recorded requests carry
// over. Polling runs on a timer, so a test first waits until a page's sequence has ended and
// clears the record before it acts. After that, whatever the board has logged was caused by the
// action under test. The helpers find the visible page, wait for a page's reads, pick the widget
// that takes a key, and close a modal window.
constexpr uint8_t kGet = 0x02, kSet = 0x03;

// The requests of the first page's polling sequence, in order.
const std::vector<Frame> kFirstPageSequence = {
    mcuFrame(kGet, 0x01), mcuFrame(kGet, 0x0A), mcuFrame(kGet, 0x0B), mcuFrame(kGet, 0x24),
    mcuFrame(kGet, 0x1C), mcuFrame(kGet, 0x15), mcuFrame(kGet, 0x16), mcuFrame(kGet, 0x17),
    mcuFrame(kGet, 0x18), mcuFrame(kGet, 0x2D, {0x00}),
};
// A set command without data bytes. In loadsDefaults it must be the first frame after the click,
// ahead of any page that is read again.
const Frame kLoadDefault = mcuFrame(kSet, 0x08);

// When the board received each request.
class ArrivalClock {
public:
    // Only received frames are stamped, so the board's answers add no entries and times()[i]
    // belongs to request i. Create the clock before the session starts, or the first requests are
    // missed.
    explicit ArrivalClock(korvane::sim::Board& board) {
        board.setObserver([this](korvane::sim::Direction direction, const Frame&) {
            if (direction != korvane::sim::Direction::Received) return;
            std::lock_guard guard(lock_);
            times_.push_back(std::chrono::steady_clock::now());
        });
    }
    // Returns a copy made under the lock, so the caller can walk the list without holding it.
    std::vector<std::chrono::steady_clock::time_point> times() const {
        std::lock_guard guard(lock_);
        return times_;
    }

private:
    // Mutable because the const times() has to lock it too.
    mutable std::mutex lock_;
    std::vector<std::chrono::steady_clock::time_point> times_;
};

// Sends a real mouse click to the middle of the tab, so the selection takes the same path as a
// user's, unlike a direct call of ShowPageForSelection.
void clickTab(CKorvane_UtilityDlg& window, int index) {
    QTabBar* bar = window.tabControl().tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
}

// Returns the index of the one visible page, -1 when none is visible and -2 when several are.
// Comparing the result with an index therefore also proves that the other pages are hidden.
int visiblePage(CKorvane_UtilityDlg& window) {
    int shown = -1;
    for (int i = 0; i < CKorvane_UtilityDlg::kPageCount; ++i) {
        if (!window.page(i).isVisible()) continue;
        if (shown >= 0) return -2;  // more than one
        shown = i;
    }
    return shown;
}

// The cast is unchecked, so the index must name a page that polls. The tests pass 0 to 5 only;
// page 6, "System Event", is merely shown.
CPollingPage& pollingPage(CKorvane_UtilityDlg& window, int index) {
    return static_cast<CPollingPage&>(window.page(index));
}

bool pollingStarted(CKorvane_UtilityDlg& window, int index) { return pollingPage(window, index).IsPollingStarted(); }

// Waits until the page at this tab has run its polling sequence to the end.
bool waitForPolling(CKorvane_UtilityDlg& window, int index) {
    // A sequence that has already run to its end satisfies this at once. To wait for a second
    // reading, the page must have been reset before it was selected again.
    CPollingPage& page = pollingPage(window, index);
    return QTest::qWaitFor([&page] { return page.PollStep() >= page.StepCount(); }, 30000);
}

// Where a key goes: the edit field of the combo box or the field with this
// id on the page, or the status line for id 0.
QWidget* keyTarget(UtilitySession& session, int page, int id) {
    if (id == 0) return &session.window().statusLine();
    // The combo box lookup comes first, and a null result means that the id belongs to a plain
    // field. In an editable combo box the keys go to its inner line edit, not to the box itself.
    if (QComboBox* box = session.combo(page, id)) return box->lineEdit();
    return session.field(page, id);
}

// The requests to the board's MCU, without those of the PoE page's
// background refresh, which goes to the PoE controller (device 0x0B).
std::vector<Frame> mcuRequests(const UtilitySession& session) {
    // The order of arrival is kept, so the result can be compared directly with a page's expected
    // sequence.
    std::vector<Frame> frames;
    for (const Frame& frame : session.requests()) {
        if (frame.device == 0x00) frames.push_back(frame);
    }
    return frames;
}

// Closes the modal window that opens next (the about box), after noting
// its caption and texts; it looks for one for up to five seconds.
struct ModalWatch {
    QString caption;
    QStringList labels;
    // Call this before the action that opens the window. A modal window runs its own event loop
    // and holds up the test until it is closed; the timer still fires inside that loop.
    void closeNextModal(int attempts = 500) {
        QTimer::singleShot(10, [this, attempts] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr) {
                // Each try is one 10 ms shot that arms the next, so 500 tries make the five
                // seconds. When they run out, the caption stays empty and the test's comparison
                // fails.
                if (attempts > 1) closeNextModal(attempts - 1);
                return;
            }
            // The caption and texts are taken before the click, because the window may be gone
            // once it has been closed.
            caption = modal->windowTitle();
            for (QLabel* label : modal->findChildren<QLabel*>()) labels.append(label->text());
            // The button is looked up by its object name, "1", not by its text.
            if (auto* ok = modal->findChild<QPushButton*>(QStringLiteral("1"))) ok->click();
        });
    }
};

}  // namespace

// Qt Test runs the private slots in order and calls a test once for each row of the slot with the
// same name plus "_data". The class has no members and no set-up slot, so each row starts with a
// fresh window and board.
class MainWindowTest : public QObject {
    Q_OBJECT
private slots:
    void startsWithTheSimulator();
    void startsWithoutTheDevice();
    void isAFixedDialogWithSevenTabs();
    void switchesTabs();
    void selectionOutsideTheTabsFallsBackToTheFirst();
    void loadsDefaults_data();
    void loadsDefaults();
    void opensTheAboutBox_data();
    void opensTheAboutBox();
    void endsAfterDisconnecting_data();
    void endsAfterDisconnecting();
    void enterPressesAFocusedButton();
    void anOpenListKeepsEnterAndEsc_data();
    void anOpenListKeepsEnterAndEsc();
    void theWheelOverTheTabsChangesNothing();
    void keysStepThroughThePages_data();
    void keysStepThroughThePages();
};

void MainWindowTest::startsWithTheSimulator() {
    KORVANE_REQUIRE_PRIVATE_DEV();
    UtilitySession session;
    ArrivalClock clock(*session.board());
    session.start();
    QVERIFY(session.waitForFirstPolling());

    // An empty list shows that connecting succeeded, since a failed connection is reported in a
    // box.
    QVERIFY(session.messageBoxes().boxes().isEmpty());
    QCOMPARE(session.window().statusLine().text(), QStringLiteral("DLL ver : 1.0"));
    // The whole record is compared, so an extra, missing or reordered request fails as well.
    QCOMPARE(session.requests(), kFirstPageSequence);
    // One request per timer tick: each follows the previous one's answer by
    // the 100 ms of the poll timer (timers never fire early).
    const auto times = clock.times();
    // The sizes must agree before the gaps mean anything: ten requests give nine gaps, which is
    // why the loop starts at 1.
    QCOMPARE(times.size(), kFirstPageSequence.size());
    for (size_t i = 1; i < times.size(); ++i) {
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(times[i] - times[i - 1]);
        // The limit lies 10 ms below the timer's interval. The cast to milliseconds drops
        // fractions, so a gap stamped as 99.9 ms counts as 99 and still passes.
        QVERIFY2(gap.count() >= 90, qPrintable(QStringLiteral("gap %1: %2 ms").arg(i).arg(gap.count())));
    }
}

void MainWindowTest::startsWithoutTheDevice() {
    KORVANE_REQUIRE_PRIVATE_DEV();
    using namespace korvane::testing;
    // The firmware table is put in place before the window exists, because the BIOS version on the
    // first page comes from there and not from the board.
    FirmwareMount firmware(FirmwareFixture::file(concat({biosInformation("R1.07.B"), endOfTable()})));
    UtilitySession session(UtilitySession::Device::Absent);
    session.start();

    // The box stands in front of the painted window, and nothing is read
    // before it is closed.
    QTRY_COMPARE(session.messageBoxes().boxes().size(), 1);
    const QList<ShownBox> boxes = session.messageBoxes().boxes();
    QCOMPARE(boxes[0].text, QStringLiteral("Connect to device failed!!!"));
    QCOMPARE(boxes[0].caption, QStringLiteral("Korvane_Utility"));
    QVERIFY2(boxes[0].mainWindowVisible, "the box comes before the window");
    QVERIFY2(boxes[0].mainWindowPainted, "the window behind the box was not painted");
    QCOMPARE(session.window().statusLine().text(), QStringLiteral("DLL ver : 1.0"));

    QVERIFY(session.waitForFirstPolling());
    // A failed connection does not stop the polling: the sequence still runs to its end, and the
    // fields fed by the board show "?".
    for (int id : {1003, 1004, 1005, 1010, 1012, 1015, 1018, 1020, 1022, 1025, 1026, 1027, 1028}) {
        QVERIFY2(session.field(0, id)->text() == QStringLiteral("?"), qPrintable(QString::number(id)));
    }
    QCOMPARE(session.field(0, 1032)->text(), QStringLiteral("? Hz"));
    // The skip stands here, not at the top, so that everything above is checked even where the
    // firmware fixture cannot be set up.
    if (!firmware.ok()) QSKIP(qPrintable("BIOS part: no firmware fixture: " + QString::fromStdString(firmware.why())));
    QCOMPARE(session.field(0, 1001)->text(), QStringLiteral("R1.07.B"));
}

void MainWindowTest::isAFixedDialogWithSevenTabs() {
    KORVANE_REQUIRE_PRIVATE_DEV();
    UtilitySession session;
    session.start();
    CKorvane_UtilityDlg& window = session.window();

    QCOMPARE(window.windowTitle(), QStringLiteral("Korvane_Utility"));
    QVERIFY(window.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!window.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    QCOMPARE(window.minimumSize(), window.maximumSize());
    // The screen holds the window: it has the template's size and nothing scrolls.
    QCOMPARE(window.size(), dialogPixelSize(kTemplate102));
    QVERIFY(window.scroller().horizontalBar() == nullptr && window.scroller().verticalBar() == nullptr);
    QVERIFY(!window.windowIcon().isNull());

    const QStringList expected = {"Config 1", "Config 2", "Config 3", "G-Sensor", "Battery", "PoE", "System Event"};
    QStringList texts;
    // Collecting all the texts first lets one comparison catch a missing, surplus or misplaced
    // tab.
    for (int i = 0; i < window.tabControl().itemCount(); ++i) texts.append(window.tabControl().itemText(i));
    QCOMPARE(texts, expected);
    QCOMPARE(window.tabControl().currentSelection(), 0);
    QCOMPARE(visiblePage(window), 0);

    // Each page lies inside the tab control, below its tabs.
    const QRect tabs = window.tabControl().tabBar()->geometry();
    for (int i = 0; i < CKorvane_UtilityDlg::kPageCount; ++i) {
        const QRect page = window.page(i).geometry();
        QVERIFY(window.tabControl().rect().contains(page));
        // QRect::bottom() is top + height - 1, the last pixel row of the tab bar. Strictly greater
        // therefore means that the page shares no row with the tabs.
        QVERIFY(page.top() > tabs.bottom());
    }

    for (int id : {1002, 1007}) {
        auto* button = controlOf<QPushButton>(window, id);
        QVERIFY(button != nullptr);
        // A dialog hands Enter to its default or auto-default button. With both off, Enter in the
        // status line ends the window, as endsAfterDisconnecting expects, instead of saving or
        // loading defaults.
        QVERIFY2(!button->isDefault() && !button->autoDefault(), qPrintable(button->text()));
    }
    QCOMPARE(controlOf<QPushButton>(window, 1002)->text(), QStringLiteral("Save"));
    QCOMPARE(controlOf<QPushButton>(window, 1007)->text(), QStringLiteral("Load Default"));
    QVERIFY(!window.statusLine().isReadOnly());
    QVERIFY(session.waitForFirstPolling());
}

void MainWindowTest::switchesTabs() {
    KORVANE_REQUIRE_PRIVATE_DEV();
    UtilitySession session;
    session.start();
    QVERIFY(session.waitForFirstPolling());
    CKorvane_UtilityDlg& window = session.window();
    session.clearRequests();

    clickTab(window, 1);
    QCOMPARE(window.tabControl().currentSelection(), 1);
    QCOMPARE(visiblePage(window), 1);
    QCOMPARE(window.statusLine().text(), QString());
    QVERIFY(pollingStarted(window, 1));
    QVERIFY(waitForPolling(window, 1));
    session.clearRequests();

    // The marker text makes the clearing visible; the line is already empty from the previous
    // switch.
    window.statusLine().setText(QStringLiteral("kept?"));
    clickTab(window, 0);
    QCOMPARE(visiblePage(window), 0);
    QCOMPARE(window.statusLine().text(), QString());  // every switch clears it
    // 400 ms spans four ticks of the 100 ms poll timer, enough for an unwanted second reading to
    // show up in the record.
    QTest::qWait(400);
    QVERIFY2(session.requests().empty(), "the first page was read again");

    clickTab(window, 6);  // "System Event": only shown
    QCOMPARE(visiblePage(window), 6);
}

void MainWindowTest::selectionOutsideTheTabsFallsBackToTheFirst() {
    KORVANE_REQUIRE_PRIVATE_DEV();
    UtilitySession session;
    session.start();
    QVERIFY(session.waitForFirstPolling());
    CKorvane_UtilityDlg& window = session.window();
    // Starting from the last tab makes the fall back to the first a real change of page.
    clickTab(window, 6);
    // Without the reset the first page would count as read and send nothing when selected, as
    // switchesTabs shows.
    window.configTab1().ResetPolling();
    session.clearRequests();

    // Called directly because no click on a tab can produce the index -1.
    window.ShowPageForSelection(-1);

    QCOMPARE(window.tabControl().currentSelection(), 0);
    QCOMPARE(visiblePage(window), 0);
    QVERIFY(session.waitForFirstPolling());
    QCOMPARE(session.requests(), kFirstPageSequence);
}

void MainWindowTest::loadsDefaults_data() {
    QTest::addColumn<int>("tab");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("startedAfter");  // bit i: page i's started flag afterwards
    QTest::addColumn<bool>("rereadAtOnce");  // the shown page runs its sequence again

    // Before the click pages 1 and 2 have been read (bits 0 and 1), and the
    // page of the row is shown.
    QTest::newRow("Config 1 shown") << 0 << true << 0b001 << true;
    // An accepted load leaves only the shown page started. For 0b010 the check shifts right by the
    // page number: page 0 gives 0, page 1 gives 1, page 2 gives 0.
    QTest::newRow("Config 2 shown") << 1 << true << 0b010 << true;
    QTest::newRow("Config 3 shown") << 2 << true << 0b100 << true;
    // The PoE page is not one of the three whose flags are checked, so all of these stay cleared
    // until their pages are selected again.
    QTest::newRow("PoE shown") << 5 << true << 0b000 << false;
    // A refused command changes nothing: pages 0 and 1 keep their flags and no page is read again.
    QTest::newRow("refused") << 0 << false << 0b011 << false;
}

void MainWindowTest::loadsDefaults() {
    KORVANE_REQUIRE_PRIVATE_DEV();
    QFETCH(int, tab);
    QFETCH(bool, accepted);
    QFETCH(int, startedAfter);
    QFETCH(bool, rereadAtOnce);

    UtilitySession session;
    session.start();
    CKorvane_UtilityDlg& window = session.window();
    // What each page's sequence asks the device, as seen on its first visit.
    std::vector<Frame> sequences[CKorvane_UtilityDlg::kPageCount];
    QVERIFY(waitForPolling(window, 0));
    sequences[0] = mcuRequests(session);
    // Page 1 is always visited, then the row's page. For tab 0 that means going back without a new
    // reading, for tab 1 the second pass is skipped, and for tabs 2 and 5 a further sequence is
    // recorded.
    for (int visit : {1, tab}) {
        if (visit == 0) {
            clickTab(window, 0);
            continue;
        }
        if (pollingStarted(window, visit)) continue;  // visited already
        session.clearRequests();
        clickTab(window, visit);
        QVERIFY(waitForPolling(window, visit));
        sequences[visit] = mcuRequests(session);
    }
    session.clearRequests();
    // The fault is set only after the polling has ended, so that it meets the "Load Default"
    // command and not one of the page's reads.
    if (!accepted) session.board()->injectFault({korvane::sim::FaultKind::Status, 0, {}});
    // The outcome belongs in the message box alone; this text must still stand in the status line
    // at the end.
    window.statusLine().setText(QStringLiteral("before"));

    QTest::mouseClick(controlOf<QPushButton>(window, 1007), Qt::LeftButton);

    QCOMPARE(session.messageBoxes().texts(),
             QStringList{accepted ? QStringLiteral("Load default success.") : QStringLiteral("Load default failed!!!")});
    QCOMPARE(session.messageBoxes().boxes()[0].caption, QStringLiteral("Korvane_Utility"));
    for (int page = 0; page < 3; ++page) {
        QVERIFY2(pollingStarted(window, page) == ((startedAfter >> page) & 1), qPrintable(QString::number(page)));
    }
    // The command comes first because the page may be read again only after the board has its
    // defaults back.
    std::vector<Frame> expected = {kLoadDefault};
    if (rereadAtOnce) {
        QVERIFY(waitForPolling(window, tab));
        expected.insert(expected.end(), sequences[tab].begin(), sequences[tab].end());
    } else {
        // Gives a wrongly started sequence four poll ticks to betray itself before the record is
        // compared.
        QTest::qWait(400);
    }
    QCOMPARE(mcuRequests(session), expected);
    QCOMPARE(window.statusLine().text(), QStringLiteral("before"));

    if (accepted && tab != 0) {
        // The first page reads again when it is next selected.
        session.clearRequests();
        clickTab(window, 0);
        QVERIFY(waitForPolling(window, 0));
        QCOMPARE(mcuRequests(session), kFirstPageSequence);
    }
}

void MainWindowTest::opensTheAboutBox_data() {
    QTest::addColumn<bool>("throughMenu");
    QTest::newRow("F1") << false;
    QTest::newRow("context menu") << true;
}

void MainWindowTest::opensTheAboutBox() {
    KORVANE_REQUIRE_PRIVATE_DEV();
    QFETCH(bool, throughMenu);
    UtilitySession session;
    session.start();
    QVERIFY(session.waitForFirstPolling());
    CKorvane_UtilityDlg& window = session.window();
    // F1 is sent to the window as a key press, so the window must be active before the test goes
    // on.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QCOMPARE(window.aboutAction().text(), QStringLiteral("&About Korvane_Utility..."));

    ModalWatch about;
    about.closeNextModal();
    if (throughMenu) {
        const QStringList entries = useContextMenu(window, QStringLiteral("&About Korvane_Utility..."));
        // Without a trace console (none in this test) the menu has no entry for it.
        QCOMPARE(entries, QStringList{QStringLiteral("&About Korvane_Utility...")});
    } else {
        QTest::keyClick(&window, Qt::Key_F1);
    }
    QTRY_COMPARE(about.caption, QStringLiteral("About Korvane_Utility"));
    QVERIFY(about.labels.contains(QStringLiteral("Korvane_Utility, Version 1.0")));
    // Closing the about box must not end the main window with it.
    QVERIFY(window.isVisible());
}

void MainWindowTest::endsAfterDisconnecting_data() {
    QTest::addColumn<int>("key");  // 0: the close box
    QTest::addColumn<int>("focus");  // control id on the first page, 0: the status line

    QTest::newRow("Enter in the status line") << int(Qt::Key_Return) << 0;
    QTest::newRow("keypad Enter in a combo box") << int(Qt::Key_Enter) << 1006;
    QTest::newRow("Esc in a combo box") << int(Qt::Key_Escape) << 1029;
    QTest::newRow("Esc in a field") << int(Qt::Key_Escape) << 1003;
    QTest::newRow("close box") << 0 << 0;
}

void MainWindowTest::endsAfterDisconnecting() {
    KORVANE_REQUIRE_PRIVATE_DEV();
    QFETCH(int, key);
    QFETCH(int, focus);
    UtilitySession session;
    session.start();
    QVERIFY(session.waitForFirstPolling());
    CKorvane_UtilityDlg& window = session.window();
    int version = 0;
    // The library call serves as a probe of the connection: 1 here, and KORVANE_NOT_CONNECTED once
    // the window has ended.
    QCOMPARE(GetMCUVersion(&version), 1);

    // The zero timer fires once exec() runs its event loop, so the key or the close reaches a
    // window that is already executing. The captured locals stay alive because exec() does not
    // return before then.
    QTimer::singleShot(0, [&] {
        QWidget* target = keyTarget(session, 0, focus);
        target->setFocus();
        if (key == 0) {
            window.close();
        } else {
            // Keypad Enter is a key code of its own in Qt and arrives with the keypad modifier, so
            // the test sends both.
            QTest::keyClick(target, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        }
    });
    window.exec();  // returns when the window ends

    QVERIFY(!window.isVisible());
    QCOMPARE(GetMCUVersion(&version), int(KORVANE_NOT_CONNECTED));
}

void MainWindowTest::enterPressesAFocusedButton() {
    KORVANE_REQUIRE_PRIVATE_DEV();
    UtilitySession session;
    session.start();
    QVERIFY(session.waitForFirstPolling());
    CKorvane_UtilityDlg& window = session.window();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    session.clearRequests();

    QPushButton* update = session.button(0, 1045);
    update->setFocus();
    QTest::keyClick(update, Qt::Key_Return);

    QVERIFY(window.isVisible());
    // The count is taken right after the key press without waiting, so "Update" must do its reads
    // within the click and not through the poll timer.
    QCOMPARE(session.requests().size(), size_t(4));  // "Update" read the four values
}

void MainWindowTest::anOpenListKeepsEnterAndEsc_data() {
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("combo");
    // The list starts at item 0, so this is also the index expected when the key picks: 2 in the
    // "Enter" row. After Esc the index must be 0 again.
    QTest::addColumn<int>("downs");  // Down presses in the open list
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("picks");  // whether the key picks the highlighted item

    QTest::newRow("Esc, Config 1 Time out") << 0 << 1029 << 1 << int(Qt::Key_Escape) << false;
    QTest::newRow("Enter, Config 1 Time out") << 0 << 1029 << 2 << int(Qt::Key_Return) << true;
    QTest::newRow("keypad Enter, Config 2 CAN") << 1 << 1013 << 1 << int(Qt::Key_Enter) << true;
    QTest::newRow("Esc, Battery MDO 1") << 4 << 1006 << 1 << int(Qt::Key_Escape) << false;
}

void MainWindowTest::anOpenListKeepsEnterAndEsc() {
    KORVANE_REQUIRE_PRIVATE_DEV();
    QFETCH(int, page);
    QFETCH(int, combo);
    QFETCH(int, downs);
    QFETCH(int, key);
    QFETCH(bool, picks);
    UtilitySession session;
    session.start();
    QVERIFY(session.waitForFirstPolling());
    CKorvane_UtilityDlg& window = session.window();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    if (page != 0) clickTab(window, page);
    QComboBox* box = session.combo(page, combo);
    // More items than Down presses are needed, or the highlight would stop at the last item and
    // the expected index would be wrong.
    QVERIFY(box != nullptr && box->count() > downs);
    box->setCurrentIndex(0);
    box->lineEdit()->setFocus();

    box->showPopup();
    QAbstractItemView* list = box->view();
    QTRY_VERIFY(list->isVisible());
    for (int i = 0; i < downs; ++i) QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);

    QTRY_VERIFY(!list->isVisible());
    // Leaves time for a key that slipped through the list to end the main window before the checks
    // below.
    QTest::qWait(50);
    QVERIFY2(window.isVisible(), "the key reached the main window");
    int version = 0;
    QCOMPARE(GetMCUVersion(&version), 1);  // still connected
    QCOMPARE(box->currentIndex(), picks ? downs : 0);
    // In an editable combo box the text can differ from the selected item, so index and text are
    // checked to agree.
    QCOMPARE(box->currentText(), box->itemText(box->currentIndex()));
}

// The wheel neither turns the tabs nor starts a page's reads.
void MainWindowTest::theWheelOverTheTabsChangesNothing() {
    KORVANE_REQUIRE_PRIVATE_DEV();
    UtilitySession session;
    session.start();
    QVERIFY(session.waitForFirstPolling());
    CKorvane_UtilityDlg& window = session.window();
    QTabBar* bar = window.tabControl().tabBar();
    // The spy is needed because the final tab proves little. If the wheel did turn the tabs, two
    // notches down and three up would go 0, 1, 2, 1, 0 and stop there, back at the first tab.
    QSignalSpy selections(&window.tabControl(), &CTabControl::selectionChanged);
    session.clearRequests();

    for (int index : {0, 3, 6}) {
        for (int delta : {-120, -120, 120, 120, 120}) {
            const QPointF at = bar->tabRect(index).center();
            QWheelEvent wheel(at, bar->mapToGlobal(at), {}, {0, delta}, Qt::NoButton, {}, Qt::NoScrollPhase, false);
            QApplication::sendEvent(bar, &wheel);
        }
    }

    QTest::qWait(300);
    QCOMPARE(window.tabControl().currentSelection(), 0);
    QCOMPARE(visiblePage(window), 0);
    QCOMPARE(selections.count(), 0);
    // The loop ends at page 5 because the last page has no polling to check.
    for (int page = 1; page < 6; ++page) QVERIFY2(!pollingStarted(window, page), qPrintable(QString::number(page)));
    QVERIFY(session.requests().empty());
}

void MainWindowTest::keysStepThroughThePages_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("focus");  // control id on the page stepped from, 0: the status line
    QTest::addColumn<int>("to");

    const int ctrl = int(Qt::ControlModifier);
    QTest::newRow("Ctrl+Tab") << 0 << int(Qt::Key_Tab) << ctrl << 1029 << 1;
    const int ctrlShift = ctrl | int(Qt::ShiftModifier);
    QTest::newRow("Ctrl+Shift+Tab wraps") << 0 << int(Qt::Key_Tab) << ctrlShift << 0 << 6;
    // Qt commonly reports Shift+Tab as Key_Backtab, so the step back has to work with either key
    // code.
    QTest::newRow("Ctrl+Shift+Tab as Backtab") << 0 << int(Qt::Key_Backtab) << ctrlShift << 1029 << 6;
    QTest::newRow("Ctrl+PageDown") << 0 << int(Qt::Key_PageDown) << ctrl << 1003 << 1;
    QTest::newRow("Ctrl+PageUp wraps") << 0 << int(Qt::Key_PageUp) << ctrl << 0 << 6;
    QTest::newRow("Ctrl+Tab wraps") << 6 << int(Qt::Key_Tab) << ctrl << 0 << 0;
}

// A step by key is a selection by the user: the page shows, the status line
// clears, and a first visit reads what a click on the tab reads.
void MainWindowTest::keysStepThroughThePages() {
    KORVANE_REQUIRE_PRIVATE_DEV();
    QFETCH(int, from);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, focus);
    QFETCH(int, to);
    UtilitySession session;
    session.start();
    QVERIFY(session.waitForFirstPolling());
    CKorvane_UtilityDlg& window = session.window();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    if (from != 0) clickTab(window, from);
    if (to == 0) window.configTab1().ResetPolling();  // so that the step reads it again
    QWidget* target = keyTarget(session, from, focus);
    target->setFocus();
    window.statusLine().setText(QStringLiteral("before"));
    session.clearRequests();

    // The key goes to the focused control and not to the window, which shows that the edit fields
    // do not keep it for themselves.
    QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));

    QCOMPARE(window.tabControl().currentSelection(), to);
    QCOMPARE(visiblePage(window), to);
    QCOMPARE(window.statusLine().text(), QString());
    if (to == 6) {  // "System Event" is only shown
        QTest::qWait(300);
        QVERIFY(mcuRequests(session).empty());
        return;
    }
    QVERIFY(waitForPolling(window, to));
    const std::vector<Frame> stepped = mcuRequests(session);
    QVERIFY(!stepped.empty());

    // The same page read again through a click on its tab.
    clickTab(window, to == 0 ? 6 : 0);
    // Reset after leaving, so that the next click counts as a first visit; the record is then
    // cleared to hold that reading alone.
    pollingPage(window, to).ResetPolling();
    session.clearRequests();
    clickTab(window, to);
    QVERIFY(waitForPolling(window, to));
    QCOMPARE(mcuRequests(session), stepped);
}

KORVANE_QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
