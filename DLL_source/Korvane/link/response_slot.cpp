#include "link/response_slot.h"

#include <atomic>

namespace korvane::link {

namespace {
struct ItemSlots {
    ItemSlot slot[kSlotsPerItem];
    std::atomic<bool> claimed[kSlotsPerItem] = {};
    std::atomic<uint8_t> open{0};
};

// Created on first use and never destroyed: threads of the library (the
// receive thread, event threads) may still touch them while the process
// exits.
ItemSlots& slotsOf(protocol::Item item) {
    static ItemSlots* const slots = new ItemSlots[protocol::kItemCount];
    return slots[static_cast<size_t>(item)];
}
}  // namespace

ItemSlot& slotOf(protocol::Item item) {
    ItemSlots& s = slotsOf(item);
    return s.slot[s.open.load(std::memory_order_acquire)];
}

void openSlot(protocol::Item item, ItemSlot* slot) {
    ItemSlots& s = slotsOf(item);
    s.open.store(static_cast<uint8_t>(slot - s.slot), std::memory_order_release);
}

SlotClaim::SlotClaim(protocol::Item item) {
    ItemSlots& s = slotsOf(item);
    for (uint32_t round = 1;; ++round) {
        for (size_t i = 0; i < kSlotsPerItem; ++i) {
            bool free = false;
            if (s.claimed[i].compare_exchange_strong(free, true)) {
                claimed_ = &s.claimed[i];
                slot_ = &s.slot[i];
                return;
            }
        }
        // Every slot belongs to a running request: one ends within its
        // time-out at the latest.
        if (round % 64 == 0) platform::sleepMs(1);
        else relaxWhileSpinning();
    }
}

SlotClaim::~SlotClaim() { claimed_->store(false); }

TunnelSlot& tunnelSlot() {
    static TunnelSlot* const slot = new TunnelSlot;
    return *slot;
}

}  // namespace korvane::link
