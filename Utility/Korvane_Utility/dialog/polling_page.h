// The polling pattern of the tab pages: a page reads the device once, the
// first time it is shown, one read routine per tick of its poll timer, so
// that the window stays responsive between two library calls.
//
// StartPolling sets the started flag and arms the poll timer (id 1) at 0 ms;
// each tick kills the timer, runs the routine of the current step, advances
// the step and, while steps remain, re-arms the timer at the page's step
// interval (100 ms). ResetPolling clears the flag, so that the next
// StartPolling reads again.
//
// Pages with a different start (a probe first, a second timer) override
// StartPolling and OnTimer; a page with a follow-up after its last step
// overrides OnPollingFinished.
#pragma once

#include <QString>

#include <initializer_list>

#include "dialog/page_dialog.h"

class QLineEdit;

namespace korvane::utility {

class CPollingPage : public CPageDialog {
    Q_OBJECT
public:
    static constexpr int kPollTimer = 1;
    static constexpr int kDefaultStepIntervalMs = 100;

    virtual void StartPolling();
    void ResetPolling();

    bool IsPollingStarted() const { return m_nStarted != 0; }
    int PollStep() const { return m_nPollStep; }
    int StepCount() const { return stepCount_; }

protected:
    CPollingPage(int templateId, int stepCount, int stepIntervalMs = kDefaultStepIntervalMs);

    // The read routine of one step (0 to StepCount() - 1).
    virtual void RunPollStep(int step) = 0;
    // After the last step's routine.
    virtual void OnPollingFinished() {}

    void OnTimer(int id) override;

    // The end of a "Set" handler: on result 1 the success text goes to the
    // status line and the group is read back; otherwise the failure text
    // goes there and nothing is read.
    template <typename ReadBack>
    void ReportSet(int result, const char* success, const char* failure, ReadBack readBack) {
        if (result == 1) {
            setStatusLineText(success);
            readBack();
        } else {
            setStatusLineText(failure);
        }
    }

    // Writes text into every field of a group (a read routine's failure).
    static void SetTexts(std::initializer_list<QLineEdit*> fields, const QString& text);

    int m_nStarted = 0;
    int m_nPollStep = 0;

private:
    static void setStatusLineText(const char* text);

    int stepCount_;
    int stepIntervalMs_;
};

}  // namespace korvane::utility
