/*
 * Runs a page's read steps one per timer tick, with StartPolling arming the first tick and OnTimer
 * each later one until OnPollingFinished.
 */
#include "dialog/polling_page.h"

#include <QLineEdit>

#include "ui/status_line.h"

namespace korvane::utility {

CPollingPage::CPollingPage(int templateId, int stepCount, int stepIntervalMs)
    : CPageDialog(templateId), stepCount_(stepCount), stepIntervalMs_(stepIntervalMs) {}

void CPollingPage::StartPolling() {
    if (m_nStarted) return;
    m_nStarted = 1;
    m_nPollStep = 0;
    SetTimer(kPollTimer, 0);
}

void CPollingPage::ResetPolling() { m_nStarted = 0; }

void CPollingPage::OnTimer(int id) {
    if (id != kPollTimer) return;
    // Killed first so that the timer, started at 0 ms, cannot fire again during the routine; the
    // next interval counts from the routine's end.
    KillTimer(kPollTimer);
    if (m_nPollStep >= 0 && m_nPollStep < stepCount_) RunPollStep(m_nPollStep);
    ++m_nPollStep;
    // With 3 steps, the ticks for steps 0 and 1 re-arm and the one for step 2 finishes.
    if (m_nPollStep < stepCount_) {
        SetTimer(kPollTimer, stepIntervalMs_);
    } else {
        OnPollingFinished();
    }
}

void CPollingPage::SetTexts(std::initializer_list<QLineEdit*> fields, const QString& text) {
    for (QLineEdit* field : fields) {
        if (field != nullptr) field->setText(text);
    }
}

void CPollingPage::setStatusLineText(const char* text) { setStatusLine(QString::fromUtf8(text)); }

}  // namespace korvane::utility
