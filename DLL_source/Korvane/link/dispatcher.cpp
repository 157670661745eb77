#include "link/dispatcher.h"

#include "link/link_lock.h"
#include "link/quiet_items.h"
#include "link/response_slot.h"
#include "link/tunnel.h"

namespace korvane::link {

namespace {
// Completes an item's slot by the item's answer rule. True when the frame
// was taken as the answer of the request that waits.
bool completeSlot(ItemSlot& slot, const protocol::ItemRow& row, const protocol::Frame& frame) {
    const size_t n = frame.count;
    switch (row.rule) {
        case protocol::AnswerRule::Exact:
            if (n == row.count) return slot.complete(1, frame.data, n, frame.start);
            break;
        case protocol::AnswerRule::MoreThanOne:
            if (n > 1) return slot.complete(1, frame.data, n, frame.start);
            break;
        case protocol::AnswerRule::Status:
            if (n == 1) return slot.complete(frame.data[0], frame.data, n, frame.start);
            break;
    }
    return slot.signal(frame.start);  // wrong length: the request returns 0 at once
}

void completeItem(const protocol::Frame& frame) {
    const protocol::ItemRow* row = protocol::itemOf(frame);
    if (!row) return;
    // In the item's quiet time with no request of it on the line, this is
    // the late answer of the one that went unanswered.
    if (!takeAnswer({row->device, row->command, row->address})) return;
    ItemSlot& slot = slotOf(row->item);
    if (completeSlot(slot, *row, frame)) linkLock().answered(&slot, frame.start);
}

protocol::Router* makeRouter() {
    auto* r = new protocol::Router;  // never destroyed, like the slots
    r->on(protocol::Route::Answer, completeItem);
    r->on(protocol::Route::Relay, onRelayFrame);
    return r;
}
}  // namespace

protocol::Router& router() {
    static protocol::Router* const instance = makeRouter();
    return *instance;
}

void dispatchFrame(const protocol::Frame& frame) { router().dispatch(frame); }

}  // namespace korvane::link
