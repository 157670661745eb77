// LinkLock: the library's one lock. A request holds it from before its frame
// is written until its answer or its time-out, so requests never overlap on
// the line. It is re-entrant because the battery-pack exports take it and then
// run the relay transaction, which takes it again. Where it stands among the
// library's threads and locks: README.md of the library.
#pragma once

#include <atomic>
#include <mutex>

namespace korvane::link {

std::recursive_mutex& linkLock();

// How many threads wait to take LinkLock now.
std::atomic<int>& linkLockWaiters();

inline bool othersWaitForLinkLock() { return linkLockWaiters().load(std::memory_order_relaxed) > 0; }

// Holds LinkLock for its scope, counting itself among the waiters while it
// waits for it.
class LinkGuard {
public:
    explicit LinkGuard(std::recursive_mutex& lock) : lock_(lock) {
        if (lock_.try_lock()) return;
        linkLockWaiters().fetch_add(1, std::memory_order_relaxed);
        lock_.lock();
        linkLockWaiters().fetch_sub(1, std::memory_order_relaxed);
    }
    ~LinkGuard() { lock_.unlock(); }
    LinkGuard(const LinkGuard&) = delete;
    LinkGuard& operator=(const LinkGuard&) = delete;

private:
    std::recursive_mutex& lock_;
};

}  // namespace korvane::link
