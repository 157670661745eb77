#include "link/link_lock.h"

namespace korvane::link {

std::recursive_mutex& linkLock() {
    // Never destroyed: a thread of the library may still take it while the
    // static objects are destroyed at exit.
    static std::recursive_mutex* const lock = new std::recursive_mutex;
    return *lock;
}

std::atomic<int>& linkLockWaiters() {
    static std::atomic<int> waiters{0};
    return waiters;
}

}  // namespace korvane::link
