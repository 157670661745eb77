/*
 * Lets stop() cut short every pause: the flag, set under the mutex before the notify, stays set,
 * so later pauses return false at once.
 */
#include "tool/session.h"

namespace korvane::sim::tool {

bool Stopper::pause(uint32_t ms) {
    std::unique_lock lock(mutex_);
    return !changed_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return stopped_; });
}

void Stopper::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    changed_.notify_all();
}

bool Stopper::stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

}  // namespace korvane::sim::tool
