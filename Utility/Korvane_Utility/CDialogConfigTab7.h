// The "System Event" page: the log of the sleep key and the system alarms
// that the MCU reports on its own. It reads nothing and has no polling
// sequence; it registers its two callbacks when its window is created and
// from then on only reacts to them. The sleep key also puts the PC to sleep.
#pragma once

#include "Korvane.h"
#include "dialog/page_dialog.h"

class QListWidget;

namespace korvane::utility {

class CDialogConfigTab7 : public CPageDialog {
    Q_OBJECT
public:
    // The log keeps the newest lines only.
    static constexpr int kMaxEventLines = 100;

    CDialogConfigTab7();
    ~CDialogConfigTab7() override;

protected:
    void DoDataExchange() override;
    bool OnInitDialog() override;

private:
    // The library's callbacks: they run on its event threads.
    static void KORVANE_CALLBACK OnSystemAlarm(int flags);
    static void KORVANE_CALLBACK OnKeyEvent();

    // Time-stamps the text on the calling thread and hands the whole line
    // to the user-interface thread, which adds it to the log; returns at
    // once.
    static void AddEventLine(const char* text);
    // On the user-interface thread: trims the log, appends the line and
    // keeps it in view.
    void AppendEventLine(const QString& line);
    // On the user-interface thread: the box of a refused sleep request. The
    // boxes of a burst of sleep keys come one after the other, each shown.
    void ShowSuspendFailed();

    QListWidget* m_listEvent = nullptr;  // 1031
    int m_nWaitingBoxes = 0;  // refusals whose box is still to come
    bool m_bBoxOpen = false;
};

}  // namespace korvane::utility
