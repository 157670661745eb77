#include "korvane_utilitydlg.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>

#include <algorithm>

#include "CAboutDlg.h"
#include "Korvane.h"
#include "console/trace_console_owner.h"
#include "dialog/dialog_builder.h"
#include "dialog/tab_control.h"
#include "templates/templates.h"
#include "ui/app_icon.h"
#include "ui/message_box.h"
#include "ui/status_line.h"
#include "ui/texts.h"
#include "ui/window_scroller.h"
#include "ui/board_call.h"

namespace korvane::utility {

namespace {
// The tabs are tall: together with the control's margin they take 25 dialog
// units (41 pixels with the classic dialog font) above the pages. Where the
// style's own tabs are taller still, they keep their height.
constexpr int kTabItemHeightDlu = 24;

struct PageStepKey {
    QKeyCombination keys;
    int step;
};
// Shift+Tab arrives as Backtab. Where the window system reports the key it
// was typed on, the shortcut that matches is Ctrl+Shift+Tab; where it
// reports only the Backtab, it is Ctrl+Shift+Backtab. Never both at once.
constexpr PageStepKey kPageStepKeys[] = {
    {Qt::CTRL | Qt::Key_Tab, +1},
    {Qt::CTRL | Qt::SHIFT | Qt::Key_Tab, -1},
    {Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab, -1},
    {Qt::CTRL | Qt::Key_PageDown, +1},
    {Qt::CTRL | Qt::Key_PageUp, -1},
};

// The edit fields that show no value of the board: the BIOS version of
// Config 1 and the bytes to write of the G-sensor page. Every other field
// shows "?" once the board is lost.
struct PageField {
    int page;
    int id;
};
constexpr PageField kFieldsNotFromTheBoard[] = {{0, 1001}, {3, 1003}};
}  // namespace

CKorvane_UtilityDlg::CKorvane_UtilityDlg(QWidget* parent)
    : QDialog(parent),
      m_hIcon(applicationIcon()),
      pages_{{
          {"Config 1", &m_tab1, &m_tab1, true},
          {"Config 2", &m_tab2, &m_tab2, true},
          {"Config 3", &m_tab3, &m_tab3, true},
          {"G-Sensor", &m_tab4, &m_tab4, false},
          {"Battery", &m_tab5, &m_tab5, false},
          {"PoE", &m_tab6, &m_tab6, false},
          {"System Event", &m_tab7, nullptr, false},
      }} {
    // A title bar with the close box and a minimise box; the size is fixed.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    // Run modally, a dialog blocks only the window that owns it, and this one
    // has none: the trace console beside it can still be scrolled, read and
    // closed.
    setWindowModality(Qt::WindowModal);
    buildDialog(*this, kTemplate102);
    // On a screen smaller than the dialog the window fits the screen and
    // scrolls.
    m_scroller = new CWindowScroller(*this, size());
    m_tab = controlOf<CTabControl>(*this, 1000);
    m_status = controlOf<QLineEdit>(*this, kStatusLineId);

    connect(m_tab, &CTabControl::selectionChanged, this, &CKorvane_UtilityDlg::OnSelchangeTab);
    connect(controlOf<QPushButton>(*this, 1002), &QPushButton::clicked, this,
            &CKorvane_UtilityDlg::OnBnClickedSave);
    connect(controlOf<QPushButton>(*this, 1007), &QPushButton::clicked, this,
            &CKorvane_UtilityDlg::OnBnClickedLoadDefault);

    // Enter and Esc end the dialog wherever the focus is, the edit field of
    // a combo box included (which would otherwise keep both keys); only an
    // open drop-down list keeps them (keepKeysInOpenList).
    for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
        connect(new QShortcut(QKeySequence(key), this), &QShortcut::activated, this, &CKorvane_UtilityDlg::OnEnter);
    }
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), this), &QShortcut::activated, this, &QDialog::reject);

    // The keys of tabbed windows step through the pages, wrapping around;
    // the tab control notifies the step as it notifies a click.
    for (const auto& [keys, step] : kPageStepKeys) {
        connect(new QShortcut(QKeySequence(keys), this), &QShortcut::activated, this,
                [this, step = step] { m_tab->stepSelection(step); });
    }

    m_consoleAction = new QAction(QStringLiteral("Show Trace Console"), this);
    connect(m_consoleAction, &QAction::triggered, this, &CKorvane_UtilityDlg::OnShowTraceConsole);

    setBoardLinkObserver({[this](bool first) { OnBoardLost(first); }, [this] { OnBoardBack(); }});
}

CKorvane_UtilityDlg::~CKorvane_UtilityDlg() {
    setBoardLinkObserver({});
    disconnectOnce();
}

void CKorvane_UtilityDlg::setVisible(bool visible) {
    if (visible && !initialised_) {
        initialised_ = true;
        OnInitDialog();
    }
    if (visible) m_scroller->fitToScreen();
    QDialog::setVisible(visible);
}

bool CKorvane_UtilityDlg::OnInitDialog() {
    // The about entry: there is no system menu to extend, so it goes into
    // the window's context menu, and F1 opens it too.
    const QString aboutText = QString::fromUtf8(loadString(IDS_ABOUTBOX));
    if (!aboutText.isEmpty()) {
        m_aboutAction = new QAction(aboutText, this);
        m_aboutAction->setShortcut(QKeySequence(Qt::Key_F1));
        m_aboutAction->setShortcutContext(Qt::WindowShortcut);
        addAction(m_aboutAction);
        connect(m_aboutAction, &QAction::triggered, this, &CKorvane_UtilityDlg::OnAbout);
    }

    setWindowIcon(m_hIcon);

    for (int i = 0; i < kPageCount; ++i) m_tab->insertItem(i, QString::fromUtf8(pages_[static_cast<size_t>(i)].text));
    m_tab->setCurrentSelection(0);

    const QRect first = m_tab->itemRect(0);
    const int tall = verticalPixels(kTabItemHeightDlu, baseUnitsOf(font()));
    m_tab->setItemSize(QSize(first.width(), std::max(first.height(), tall)));
    const QRect pageRect = m_tab->pageRect();

    for (TabPage& entry : pages_) entry.page->Create(m_tab);
    for (TabPage& entry : pages_) entry.page->setGeometry(pageRect);

    for (int i = 0; i < kPageCount; ++i) pages_[static_cast<size_t>(i)].page->setVisible(i == 0);
    m_status->show();

    int nMajorVersion = 0;
    int nMinorVersion = 0;
    Get_DLL_Version(&nMajorVersion, &nMinorVersion);
    m_status->setText(QString::asprintf("DLL ver : %d.%d", nMajorVersion, nMinorVersion));

    // Before the window is shown there is nothing to paint: the connection
    // is made right here. Without the device the box comes once the window
    // is painted behind it (paintEvent), and the first page reads after the
    // box is closed.
    if (Connect() != 1) {
        connectFailurePending_ = true;
    } else {
        m_tab1.StartPolling();
    }
    return true;
}

void CKorvane_UtilityDlg::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    if (!connectFailurePending_) return;
    connectFailurePending_ = false;
    // After this paint has reached the screen.
    QTimer::singleShot(0, this, [this] {
        showMessageBox(this, QStringLiteral("Connect to device failed!!!"));
        m_tab1.StartPolling();
    });
}

// The board's line or its daemon went away: no value on any page is
// current any more, and every page reads afresh at its next visit. While it
// stays away, a read on a status line that a page switch emptied says so
// again; the texts of the pages' own outcomes stay.
void CKorvane_UtilityDlg::OnBoardLost(bool first) {
    if (first || m_status->text().isEmpty()) m_status->setText(QString::fromUtf8(kBoardLostText));
    if (!first) return;
    for (int i = 0; i < kPageCount; ++i) {
        const CPageDialog& shown = *pages_[static_cast<size_t>(i)].page;
        for (QLineEdit* field : shown.findChildren<QLineEdit*>(Qt::FindDirectChildrenOnly)) {
            const int id = field->objectName().toInt();
            const bool kept = std::any_of(std::begin(kFieldsNotFromTheBoard), std::end(kFieldsNotFromTheBoard),
                                          [i, id](const PageField& f) { return f.page == i && f.id == id; });
            if (!kept) field->setText(kQueryFailedText);
        }
    }
    resetAllPolling();
}

// Back: the next visit or Update of each page reads the board again.
void CKorvane_UtilityDlg::OnBoardBack() {
    if (m_status->text() == QString::fromUtf8(kBoardLostText)) m_status->setText(QString());
    resetAllPolling();
}

void CKorvane_UtilityDlg::resetAllPolling() {
    for (TabPage& entry : pages_) {
        if (entry.polling != nullptr) entry.polling->ResetPolling();
    }
}

void CKorvane_UtilityDlg::OnSelchangeTab() { ShowPageForSelection(m_tab->currentSelection()); }

void CKorvane_UtilityDlg::ShowPageForSelection(int selection) {
    m_status->setText(QString());
    for (TabPage& entry : pages_) entry.page->hide();
    if (selection < 0 || selection >= kPageCount) {
        m_tab->setCurrentSelection(0);
        selection = 0;
    }
    TabPage& entry = pages_[static_cast<size_t>(selection)];
    entry.page->show();
    if (entry.polling != nullptr) entry.polling->StartPolling();
}

// "Save" clears the trace console; nothing else changes.
void CKorvane_UtilityDlg::OnBnClickedSave() { clearTraceConsole(); }

// Restores the MCU's defaults. The pages that show those settings read the
// device again: the visible one at once, the others when next selected.
void CKorvane_UtilityDlg::OnBnClickedLoadDefault() {
    if (boardCall(SetLoadDefault) != 1) {
        showMessageBox(this, QStringLiteral("Load default failed!!!"));
        return;
    }
    showMessageBox(this, QStringLiteral("Load default success."));
    for (TabPage& entry : pages_) {
        if (entry.resetByLoadDefault) entry.polling->ResetPolling();
    }
    const int selection = m_tab->currentSelection();
    if (selection >= 0 && selection < kPageCount) {
        TabPage& shown = pages_[static_cast<size_t>(selection)];
        if (shown.resetByLoadDefault) shown.polling->StartPolling();
    }
}

void CKorvane_UtilityDlg::OnAbout() {
    CAboutDlg about(this);
    about.exec();
}

// Enter presses the button that has the focus, as in any dialog; anywhere
// else it ends the dialog.
void CKorvane_UtilityDlg::OnEnter() {
    if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
        button->click();
        return;
    }
    accept();
}

// The trace console closes to hidden and keeps capturing; this brings it
// back with everything written meanwhile.
void CKorvane_UtilityDlg::OnShowTraceConsole() { showTraceConsole(); }

void CKorvane_UtilityDlg::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    if (m_aboutAction != nullptr) menu.addAction(m_aboutAction);
    if (CTraceConsoleOwner::active() != nullptr) menu.addAction(m_consoleAction);
    if (!menu.isEmpty()) menu.exec(event->globalPos());
}

void CKorvane_UtilityDlg::done(int result) {
    QDialog::done(result);
    disconnectOnce();
}

void CKorvane_UtilityDlg::disconnectOnce() {
    if (!initialised_ || disconnected_) return;
    disconnected_ = true;
    Disconnect();
}

}  // namespace korvane::utility
