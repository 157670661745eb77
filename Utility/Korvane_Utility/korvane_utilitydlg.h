// The main window: the tab control with the seven pages, the status line,
// "Load Default" and "Save". It connects to the device when it is first
// shown and disconnects when it closes (close box, Enter or Esc).
#pragma once

#include <QDialog>
#include <QIcon>

#include <array>

#include "CDialogConfigTab1.h"
#include "CDialogConfigTab2.h"
#include "CDialogConfigTab3.h"
#include "CDialogConfigTab4.h"
#include "CDialogConfigTab5.h"
#include "CDialogConfigTab6.h"
#include "CDialogConfigTab7.h"

class QAction;
class QLineEdit;

namespace korvane::utility {

class CTabControl;
class CWindowScroller;

class CKorvane_UtilityDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kPageCount = 7;
    // The status line while the board's line is lost.
    static constexpr const char* kBoardLostText = "Device connection lost!!!";

    explicit CKorvane_UtilityDlg(QWidget* parent = nullptr);
    ~CKorvane_UtilityDlg() override;

    // The first show runs the window's initialisation (OnInitDialog) before
    // the window appears, as a modal dialog's creation would.
    void setVisible(bool visible) override;

    CTabControl& tabControl() const { return *m_tab; }
    CWindowScroller& scroller() const { return *m_scroller; }
    QLineEdit& statusLine() const { return *m_status; }
    CPageDialog& page(int index) const { return *pages_[static_cast<size_t>(index)].page; }
    CDialogConfigTab1& configTab1() { return m_tab1; }
    // The entry that opens the about box (context menu and F1).
    QAction& aboutAction() const { return *m_aboutAction; }
    // The context menu's entry that brings the trace console back.
    QAction& traceConsoleAction() const { return *m_consoleAction; }

    // The tab switch for a selection: shows that page and starts what it
    // starts; any selection that is no tab falls back to the first.
    void ShowPageForSelection(int selection);

public slots:
    void done(int result) override;

protected:
    bool OnInitDialog();
    void OnSelchangeTab();
    void OnBnClickedSave();
    void OnBnClickedLoadDefault();
    void OnAbout();
    void OnEnter();
    void OnShowTraceConsole();

    void OnBoardLost(bool first);
    void OnBoardBack();

    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct TabPage {
        const char* text;
        CPageDialog* page;
        CPollingPage* polling;  // what a selection starts; null: the page is only shown
        bool resetByLoadDefault;
    };

    void disconnectOnce();
    void resetAllPolling();

    QIcon m_hIcon;
    CTabControl* m_tab = nullptr;   // 1000
    QLineEdit* m_status = nullptr;  // 1001
    CWindowScroller* m_scroller = nullptr;
    CDialogConfigTab1 m_tab1;
    CDialogConfigTab2 m_tab2;
    CDialogConfigTab3 m_tab3;
    CDialogConfigTab4 m_tab4;
    CDialogConfigTab5 m_tab5;
    CDialogConfigTab6 m_tab6;
    CDialogConfigTab7 m_tab7;
    std::array<TabPage, kPageCount> pages_;
    QAction* m_aboutAction = nullptr;
    QAction* m_consoleAction = nullptr;
    bool initialised_ = false;
    bool disconnected_ = false;
    bool connectFailurePending_ = false;  // the box waits for the first paint
};

}  // namespace korvane::utility
