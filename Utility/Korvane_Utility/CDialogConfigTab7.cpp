#include "CDialogConfigTab7.h"

#include <QListWidget>
#include <QPointer>

#include "platform/local_time.h"
#include "platform/suspend.h"
#include "templates/resource.h"
#include "ui/message_box.h"
#include "ui/ui_thread.h"

namespace korvane::utility {

namespace {

// The alarm bits, in the order in which their lines are added.
struct Alarm {
    int bit;
    const char* text;
};
constexpr Alarm kAlarms[] = {
    {0x01, "Over voltage"},
    {0x02, "Lower voltage"},
    {0x04, "Over temperature"},
    {0x08, "Lower temperature"},
    {0x10, "Fan error"},
};

// The page that the callbacks write to. The library calls them without any
// context, so they find the page here. Written and read on the
// user-interface thread only; the page's destructor clears it, so a late
// event after the window is gone reaches no page.
CDialogConfigTab7* g_pEventPage = nullptr;

}  // namespace

CDialogConfigTab7::CDialogConfigTab7() : CPageDialog(IDD_DIALOG_CONFIG7) {}

CDialogConfigTab7::~CDialogConfigTab7() {
    if (g_pEventPage == this) g_pEventPage = nullptr;
}

void CDialogConfigTab7::DoDataExchange() { m_listEvent = Control<QListWidget>(1031); }

// The page is set before the callbacks are registered, so no callback ever
// finds it missing while the window exists.
bool CDialogConfigTab7::OnInitDialog() {
    g_pEventPage = this;
    RegisterSystemAlarmCallBackFunction(&CDialogConfigTab7::OnSystemAlarm);
    RegisterKeyCallBackFunction(&CDialogConfigTab7::OnKeyEvent);
    return true;
}

void CDialogConfigTab7::OnSystemAlarm(int flags) {
    for (const Alarm& alarm : kAlarms) {
        if (flags & alarm.bit) AddEventLine(alarm.text);
    }
}

// The sleep request runs here, on the event thread, so the window stays
// responsive while the platform decides. The box of a refusal is only
// handed over: the next sleep key must not wait until the user closes it.
void CDialogConfigTab7::OnKeyEvent() {
    AddEventLine("Sleep Key");
    if (setSuspendState(false, true, false)) {
        AddEventLine("The system is suspended.");
    } else {
        postToUiThread([] {
            if (g_pEventPage != nullptr) g_pEventPage->ShowSuspendFailed();
        });
    }
}

// The time is read first, when the event has just come, whatever the
// user-interface thread is doing.
void CDialogConfigTab7::AddEventLine(const char* text) {
    const LocalTime systemTime = localTime();
    const QString line = QString::asprintf("%d/%d/%d %d:%d:%d %s", systemTime.year, systemTime.month, systemTime.day,
                                           systemTime.hour, systemTime.minute, systemTime.second, text);
    // One hand-over per line: trimming, appending and scrolling of one line
    // run as one piece on the window's thread, whichever thread adds it.
    postToUiThread([line] {
        if (g_pEventPage != nullptr) g_pEventPage->AppendEventLine(line);
    });
}

// A box that comes while one is open waits for it to be closed; the lines
// of the log go on meanwhile, as the open box runs the events. The page may
// go while a box is open (the box goes with it).
void CDialogConfigTab7::ShowSuspendFailed() {
    ++m_nWaitingBoxes;
    if (m_bBoxOpen) return;
    m_bBoxOpen = true;
    const QPointer<CDialogConfigTab7> page(this);
    while (page && m_nWaitingBoxes > 0) {
        --m_nWaitingBoxes;
        showMessageBox(this, QStringLiteral("Suspend Failed!!!"));
    }
    if (page) m_bBoxOpen = false;
}

void CDialogConfigTab7::AppendEventLine(const QString& line) {
    while (m_listEvent->count() >= kMaxEventLines) delete m_listEvent->takeItem(0);
    const int row = m_listEvent->count();
    m_listEvent->insertItem(row, line);
    // The new line becomes the caret item (the current one, not a
    // selection) and is scrolled into view.
    m_listEvent->setCurrentRow(row, QItemSelectionModel::NoUpdate);
    m_listEvent->scrollToItem(m_listEvent->item(row));
}

}  // namespace korvane::utility
