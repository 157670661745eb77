#include <cerrno>
#include <ctime>

#include "platform/platform.h"

namespace korvane::platform {
namespace {

timespec monotonicNow() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts;
}

}  // namespace

uint32_t nowMs() {
    const timespec ts = monotonicNow();
    // Callers compare these with unsigned differences, so wrapping at 2^32
    // is intended.
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

uint64_t nowUs() {
    const timespec ts = monotonicNow();
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

void sleepMs(uint32_t ms) {
    timespec left{static_cast<time_t>(ms / 1000u), static_cast<long>(ms % 1000u) * 1000000L};
    // A signal must not cut the sleep short: nanosleep leaves the rest in left.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace korvane::platform
