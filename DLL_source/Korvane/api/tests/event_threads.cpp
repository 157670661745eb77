/*
 * Polls the event pool about once a millisecond until it is idle or its threads are gone, giving
 * false on timeout.
 */
#include "api/tests/event_threads.h"

#include <mutex>

#include "api/event_pool.h"
#include "link/acknowledgements.h"
#include "platform/platform.h"

namespace korvane::api {

bool WaitForEventThreads(uint32_t timeoutMs) {
    EventPool& p = pool();
    const uint32_t start = platform::nowMs();
    for (;;) {
        {
            // Released before the sleep, so that whoever needs the pool's lock can go on.
            std::lock_guard guard(p.lock);
            if (p.queued == 0 && !p.calling && !link::acknowledgementsWaiting()) return true;
        }
        // Unsigned subtraction survives a clock wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
        if (static_cast<uint32_t>(platform::nowMs() - start) >= timeoutMs) return false;
        platform::sleepMs(1);
    }
}

int EventThreadsAlive() { return g_eventThreads.load(); }

bool WaitUntilNoEventThreadIsAlive(uint32_t timeoutMs) {
    const uint32_t start = platform::nowMs();
    while (g_eventThreads.load() > 0) {
        if (static_cast<uint32_t>(platform::nowMs() - start) >= timeoutMs) return false;
        platform::sleepMs(1);
    }
    return true;
}

uint64_t EventThreadsStarted() { return g_eventThreadsStarted.load(); }

}  // namespace korvane::api
