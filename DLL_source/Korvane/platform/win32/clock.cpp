// Time on Windows: the multimedia millisecond clock, the performance counter
// for microseconds, and Sleep.
#include <windows.h>
#include <mmsystem.h>

#include "platform/platform.h"

namespace korvane::platform {

uint32_t nowMs() {
    // Wraps after 49.7 days; callers compare with unsigned differences.
    return timeGetTime();
}

uint64_t nowUs() {
    static const uint64_t frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);  // never fails on XP and later
        return static_cast<uint64_t>(f.QuadPart);
    }();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    const auto ticks = static_cast<uint64_t>(counter.QuadPart);
    // Split so that ticks * 1000000 cannot overflow after a long uptime.
    return ticks / frequency * 1000000u + ticks % frequency * 1000000u / frequency;
}

void sleepMs(uint32_t ms) { Sleep(ms); }

}  // namespace korvane::platform
