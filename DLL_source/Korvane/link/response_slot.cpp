#include "link/response_slot.h"

namespace korvane::link {

// Created on first use and never destroyed: threads of the library (the
// receive thread, event threads) may still touch them while the process
// exits.
ItemSlot& slotOf(Item item) {
    static ItemSlot* const slots = new ItemSlot[kItemCount];
    return slots[static_cast<size_t>(item)];
}

TunnelSlot& tunnelSlot() {
    static TunnelSlot* const slot = new TunnelSlot;
    return *slot;
}

}  // namespace korvane::link
