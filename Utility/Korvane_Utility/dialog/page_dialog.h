// A tab page: a child window made from a dialog template, with the window
// timers of the classic framework (small ids, re-arming replaces).
//
// The page object exists before its window: the main window constructs its
// pages with itself and creates their windows in its initialisation.
#pragma once

#include <QBasicTimer>
#include <QWidget>

#include <array>

#include "dialog/dialog_builder.h"

namespace korvane::utility {

class CPageDialog : public QWidget {
    Q_OBJECT
public:
    explicit CPageDialog(int templateId);

    int templateId() const { return templateId_; }

    // Builds the controls of the page's template as a child of parent, binds
    // them (DoDataExchange) and runs OnInitDialog. Once per page.
    bool Create(QWidget* parent);

    // Window timers: SetTimer arms (or re-arms) timer id to fire every
    // intervalMs until KillTimer; ids are 1 and 2.
    static constexpr int kTimerCount = 2;
    void SetTimer(int id, int intervalMs);
    void KillTimer(int id);
    bool IsTimerArmed(int id) const;

protected:
    virtual void DoDataExchange() {}
    virtual bool OnInitDialog() { return true; }
    // A tick of timer id.
    virtual void OnTimer(int id) { (void)id; }

    template <typename T>
    T* Control(int id) const {
        return controlOf<T>(*this, id);
    }

    void timerEvent(QTimerEvent* event) override;

private:
    void deliverTick(int id);

    int templateId_;
    unsigned heldTicks_ = 0;  // bit id - 1: a tick waits for a board call to end
    bool created_ = false;
    std::array<QBasicTimer, kTimerCount> timers_;
};

}  // namespace korvane::utility
