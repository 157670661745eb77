#include "link/response_slot.h"

#include <atomic>

namespace korvane::link {

namespace {
// Microseconds. It starts as if answers came well within the longest watch;
// requests take turns under LinkLock, so updates hardly ever meet.
std::atomic<uint64_t> g_recentAnswerUs{kLongestWatchUs / 2};
}  // namespace

uint64_t watchTimeUs() {
    // Watching pays only when answers come within the watch; then watch a
    // little longer than they took, up to the longest watch.
    const uint64_t recent = g_recentAnswerUs.load(std::memory_order_relaxed);
    if (recent > kLongestWatchUs) return 0;
    return 2 * recent < kLongestWatchUs ? 2 * recent : kLongestWatchUs;
}

void noteAnswerTime(uint64_t us) {
    const uint64_t recent = g_recentAnswerUs.load(std::memory_order_relaxed);
    g_recentAnswerUs.store((7 * recent + us) / 8, std::memory_order_relaxed);
}

// Created on first use and never destroyed: threads of the library (the
// receive thread, event threads) may still touch them while the process
// exits.
ItemSlot& slotOf(protocol::Item item) {
    static ItemSlot* const slots = new ItemSlot[protocol::kItemCount];
    return slots[static_cast<size_t>(item)];
}

TunnelSlot& tunnelSlot() {
    static TunnelSlot* const slot = new TunnelSlot;
    return *slot;
}

}  // namespace korvane::link
