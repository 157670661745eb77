/*
 * Parks a thread in the kernel while a 32-bit word holds an expected value, and wakes those parked
 * on it.
 */
#include "platform/wait_word.h"

#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace korvane::platform {

namespace {
uint32_t* address(std::atomic<uint32_t>& word) { return reinterpret_cast<uint32_t*>(&word); }
}  // namespace

void waitWord(std::atomic<uint32_t>& word, uint32_t expected, uint64_t timeoutUs) {
    // FUTEX_WAIT measures a relative time-out on the monotonic clock.
    const timespec timeout{static_cast<time_t>(timeoutUs / 1000000u), static_cast<long>(timeoutUs % 1000000u) * 1000L};
    // The kernel compares word with expected before sleeping; a wake, time-out, mismatch or signal
    // all return alike, so only word itself tells the caller what changed.
    syscall(SYS_futex, address(word), FUTEX_WAIT_PRIVATE, expected, &timeout, nullptr, 0);
}

void wakeWord(std::atomic<uint32_t>& word) {
    syscall(SYS_futex, address(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace korvane::platform
