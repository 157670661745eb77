#include "dialog/page_dialog.h"

#include <QPointer>
#include <QTimerEvent>

#include "templates/templates.h"
#include "ui/board_call.h"

namespace korvane::utility {

CPageDialog::CPageDialog(int templateId) : QWidget(nullptr), templateId_(templateId) {}

bool CPageDialog::Create(QWidget* parent) {
    const DialogTemplate* dialog = findTemplate(templateId_);
    if (created_ || dialog == nullptr) return false;
    // Stays set even if OnInitDialog returns false, so a second Create is refused.
    created_ = true;
    setParent(parent);
    buildDialog(*this, *dialog);
    DoDataExchange();
    return OnInitDialog();
}

void CPageDialog::SetTimer(int id, int intervalMs) {
    if (id < 1 || id > kTimerCount) return;
    timers_[static_cast<size_t>(id - 1)].start(intervalMs, Qt::PreciseTimer, this);
}

void CPageDialog::KillTimer(int id) {
    if (id < 1 || id > kTimerCount) return;
    timers_[static_cast<size_t>(id - 1)].stop();
}

bool CPageDialog::IsTimerArmed(int id) const {
    return id >= 1 && id <= kTimerCount && timers_[static_cast<size_t>(id - 1)].isActive();
}

void CPageDialog::timerEvent(QTimerEvent* event) {
    for (size_t i = 0; i < timers_.size(); ++i) {
        if (timers_[i].timerId() == event->timerId()) {
            deliverTick(static_cast<int>(i) + 1);
            return;
        }
    }
    QWidget::timerEvent(event);
}

// A tick that comes while a call waits for the board runs after it, once
// however many came (as window timer messages do), and only if the timer is
// still armed then.
void CPageDialog::deliverTick(int id) {
    const unsigned bit = 1u << (id - 1);
    if (!waitingForBoard()) {
        OnTimer(id);
        return;
    }
    if (heldTicks_ & bit) return;
    heldTicks_ |= bit;
    afterBoardWait([page = QPointer<CPageDialog>(this), id, bit] {
        if (page == nullptr) return;
        page->heldTicks_ &= ~bit;
        if (page->IsTimerArmed(id)) page->deliverTick(id);
    });
}

}  // namespace korvane::utility
