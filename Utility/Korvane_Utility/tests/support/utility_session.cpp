#include "support/utility_session.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <stdexcept>
#include <string>

#include "board/private_dev.h"
#include "dialog/dialog_builder.h"
#include "dialog/polling_page.h"
#include "ui/app_main_window.h"
#include "ui/message_box.h"

namespace korvane::utility::testing {

namespace {

// The paint events of the session's main window so far.
int g_mainWindowPaints = 0;

class PaintCounter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++g_mainWindowPaints;
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

MessageBoxWatch::MessageBoxWatch() {
    setMessageBoxObserver([this](QMessageBox& box) {
        QWidget* main = appMainWindow();
        boxes_.append({box.text(), box.windowTitle(), main != nullptr && main->isVisible(),
                       main != nullptr && g_mainWindowPaints > 0});
        QTimer::singleShot(0, &box, [&box] {
            if (QAbstractButton* ok = box.button(QMessageBox::Ok)) ok->click();
        });
    });
}

// The observer captures this, so it must not outlive the watch.
MessageBoxWatch::~MessageBoxWatch() { setMessageBoxObserver({}); }

QStringList MessageBoxWatch::texts() const {
    QStringList texts;
    for (const ShownBox& box : boxes_) texts.append(box.text);
    return texts;
}

UtilitySession::UtilitySession(Device device) {
    std::string why;
    if (device == Device::Simulator) {
        board_ = std::make_unique<sim::Board>();
        if (!sim::privateDevLink("ttyS5", board_->ptyPath(), &why)) throw std::runtime_error(why);
    } else {
        sim::privateDevRemove("ttyS5");
    }
    window_ = std::make_unique<CKorvane_UtilityDlg>();
    setAppMainWindow(window_.get());
    g_mainWindowPaints = 0;
    paintCounter_ = std::make_unique<PaintCounter>();
    window_->installEventFilter(paintCounter_.get());
}

UtilitySession::~UtilitySession() {
    if (window_->isVisible()) window_->reject();
    window_.reset();
    paintCounter_.reset();
    sim::privateDevRemove("ttyS5");
    board_.reset();
}

void UtilitySession::start() {
    window_->show();
    window_->activateWindow();
}

void UtilitySession::removeBoard() {
    sim::privateDevRemove("ttyS5");
    board_.reset();
}

bool UtilitySession::waitForPolling(int pageIndex, int timeoutMs) {
    CPollingPage& page = pollingPage(pageIndex);
    return QTest::qWaitFor([&page] { return page.PollStep() >= page.StepCount(); }, timeoutMs);
}

bool UtilitySession::repoll(int pageIndex, int timeoutMs) {
    CPollingPage& page = pollingPage(pageIndex);
    // After a finished run the step already equals the count, so without the reset the wait could
    // end at once.
    page.ResetPolling();
    page.StartPolling();
    return waitForPolling(pageIndex, timeoutMs);
}

CPollingPage& UtilitySession::pollingPage(int pageIndex) const {
    return static_cast<CPollingPage&>(window_->page(pageIndex));
}

bool UtilitySession::waitForRequests(size_t count, int timeoutMs) {
    // Needs a session with the simulator: board_ is null for Device::Absent.
    return QTest::qWaitFor([this, count] { return board_->received().size() >= count; }, timeoutMs);
}

QLineEdit* UtilitySession::field(int pageIndex, int id) const {
    return controlOf<QLineEdit>(window_->page(pageIndex), id);
}

QComboBox* UtilitySession::combo(int pageIndex, int id) const {
    return controlOf<QComboBox>(window_->page(pageIndex), id);
}

QPushButton* UtilitySession::button(int pageIndex, int id) const {
    return controlOf<QPushButton>(window_->page(pageIndex), id);
}

std::vector<sim::Frame> UtilitySession::requests() const { return board_->received(); }

void UtilitySession::clearRequests() { board_->clearReceived(); }

void chooseItem(QComboBox& combo, int index) {
    combo.showPopup();
    QAbstractItemView* view = combo.view();
    const QModelIndex at = view->model()->index(index, combo.modelColumn());
    // Scrolling comes first, as visualRect() depends on the scroll position and the click must
    // land inside the viewport.
    view->scrollTo(at);
    const QRect item = view->visualRect(at);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, item.center());
    // On a timeout this records the failure and leaves only this function; the calling test goes
    // on.
    QTRY_VERIFY(!view->isVisible());
}

void typeInto(QComboBox& combo, const QString& text) {
    QLineEdit* edit = combo.lineEdit();
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
}

QStringList useContextMenu(CKorvane_UtilityDlg& window, const QString& entry) {
    QStringList texts;
    // Armed before the event is sent, so that it fires in the menu's own event loop while
    // sendEvent() has not yet returned.
    QTimer::singleShot(0, [&texts, &entry] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (menu == nullptr) return;
        QAction* picked = nullptr;
        for (QAction* action : menu->actions()) {
            texts.append(action->text());
            if (action->text() == entry) picked = action;
        }
        // Closed before the trigger, so that whatever the action opens does not compete with an
        // active popup.
        menu->close();
        if (picked != nullptr) picked->trigger();
    });
    const QPoint at = window.rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, window.mapToGlobal(at));
    QApplication::sendEvent(&window, &event);
    return texts;
}

sim::Frame mcuFrame(uint8_t command, uint8_t address, std::vector<uint8_t> data) {
    return {0x00, command, address, std::move(data)};
}

}  // namespace korvane::utility::testing

namespace korvane::sim {
char* toString(const Frame& frame) { return QTest::toString(QString::fromStdString(describe(frame))); }

// Two frames print as "[first; second]", none as "[]".
char* toString(const std::vector<Frame>& frames) {
    QStringList lines;
    for (const Frame& frame : frames) lines.append(QString::fromStdString(describe(frame)));
    return QTest::toString(QLatin1Char('[') + lines.join(QStringLiteral("; ")) + QLatin1Char(']'));
}
}  // namespace korvane::sim
