// The utility's main window against the simulated board behind /dev/ttyS5
// (or against no device at all), started the way the application starts
// it: registered as the main window, then shown, which connects and starts
// the first page's polling. Message boxes are recorded and closed with OK.
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QList>
#include <QMessageBox>
#include <QPushButton>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

#include "board/board.h"
#include "korvane_utilitydlg.h"

namespace korvane::utility::testing {

struct ShownBox {
    QString text;
    QString caption;
    bool mainWindowVisible = false;  // whether the main window was on screen then
    bool mainWindowPainted = false;  // and whether it had been painted
};

// Records every message box and presses its OK button as soon as it runs.
class MessageBoxWatch {
public:
    MessageBoxWatch();
    ~MessageBoxWatch();
    MessageBoxWatch(const MessageBoxWatch&) = delete;
    MessageBoxWatch& operator=(const MessageBoxWatch&) = delete;

    const QList<ShownBox>& boxes() const { return boxes_; }
    QStringList texts() const;
    void clear() { boxes_.clear(); }

private:
    QList<ShownBox> boxes_;
};

class UtilitySession {
public:
    enum class Device { Simulator, Absent };

    // Requires the private /dev (check KORVANE_REQUIRE_PRIVATE_DEV first).
    explicit UtilitySession(Device device = Device::Simulator);
    // Closes the window (which disconnects) and removes /dev/ttyS5.
    ~UtilitySession();

    // Shows the main window: its initialisation connects and starts page 1.
    void start();
    // Waits until page 1 has run its whole polling sequence.
    bool waitForFirstPolling(int timeoutMs = 30000) { return waitForPolling(0, timeoutMs); }
    // Waits until the page at this tab index has run its whole polling
    // sequence.
    bool waitForPolling(int pageIndex, int timeoutMs = 30000);
    // Reads the page again from its first step, as after "Load Default",
    // and waits for the run to end.
    bool repoll(int pageIndex, int timeoutMs = 30000);
    // Waits until the board has received at least count frames.
    bool waitForRequests(size_t count, int timeoutMs = 10000);

    sim::Board* board() const { return board_.get(); }
    // The board goes away, as a USB adapter that was pulled: the line hangs up.
    void removeBoard();
    CKorvane_UtilityDlg& window() { return *window_; }
    MessageBoxWatch& messageBoxes() { return boxes_; }

    // The page at this tab index, as a polling page.
    CPollingPage& pollingPage(int pageIndex) const;
    // Controls of the page at this tab index.
    QLineEdit* field(int pageIndex, int id) const;
    QComboBox* combo(int pageIndex, int id) const;
    QPushButton* button(int pageIndex, int id) const;

    // What the board received since the last clear, as (device, command,
    // address, data) frames.
    std::vector<sim::Frame> requests() const;
    void clearRequests();

private:
    std::unique_ptr<sim::Board> board_;
    MessageBoxWatch boxes_;
    std::unique_ptr<CKorvane_UtilityDlg> window_;
    std::unique_ptr<QObject> paintCounter_;
};

// Chooses item index of a combo box the way a user does: in its list.
void chooseItem(QComboBox& combo, int index);
// Replaces the text of a combo box's edit field by typing.
void typeInto(QComboBox& combo, const QString& text);

// Opens the main window's context menu as a right click does and picks the
// entry with this text (when there is one, once the menu has closed).
// Returns the texts of the menu's entries.
QStringList useContextMenu(CKorvane_UtilityDlg& window, const QString& entry);

// A request frame of the board's MCU, for comparisons.
sim::Frame mcuFrame(uint8_t command, uint8_t address, std::vector<uint8_t> data = {});

}  // namespace korvane::utility::testing

namespace korvane::sim {
// Let QCOMPARE print frames.
char* toString(const Frame& frame);
char* toString(const std::vector<Frame>& frames);
}  // namespace korvane::sim
