/*
 * Creates a page's window in a fixed order and maps its small timer ids onto Qt timers. Controls
 * must exist before DoDataExchange can look them up, and OnInitDialog runs last, on bound
 * controls. Ticks come back through timerEvent, which hands them to OnTimer.
 */
#include "dialog/page_dialog.h"

#include <QTimerEvent>

#include "templates/templates.h"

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
            OnTimer(static_cast<int>(i) + 1);
            // Leaves at once because OnTimer may have stopped or re-armed timers, changing the ids
            // compared here.
            return;
        }
    }
    QWidget::timerEvent(event);
}

}  // namespace korvane::utility
