// A ResponseSlot hands one answer from the receive thread to the request that
// waits for it: a manual-reset event, a status and the answer's data bytes.
//
// The request resets the slot (holding LinkLock) before it writes its frame,
// so an answer can never arrive before its slot is armed. Just before the
// write it tells the slot where the line stands (opensAt): a frame whose
// start marker came earlier on the line was on its way already, so it is the
// answer of an earlier request (a copy, or one that came late), never this
// request's, and the slot ignores it. The receive thread
// completes it; the request copies the answer out after its wait. Status and
// data are kept under the slot's own mutex (a late answer may overwrite them
// while a request copies them out); the event is a word of its own that the
// request sleeps on (a futex) when another thread reads its answer for it.
//
// The request on the line mostly reads its answer itself (readOwnAnswer in
// receiver.h): then it waits in the line's own read, and only watches this
// word to know when to stop.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "protocol/items.h"
#include "platform/platform.h"
#include "platform/wait_word.h"

namespace korvane::link {

inline constexpr int kWaitSignalled = 1;
inline constexpr int kWaitTimedOut = -4;

// Tells the processor that this thread is in a wait loop.
inline void relaxWhileSpinning() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// The position on the line of a frame that is always taken (tests that
// complete a slot directly).
inline constexpr uint64_t kAnyPosition = ~uint64_t{0};

template <size_t Capacity>
class ResponseSlot {
public:
    static constexpr size_t kCapacity = Capacity;

    // status := 0, event reset; no frame is taken until opensAt.
    void reset() {
        std::lock_guard lock(mutex_);
        status_ = 0;
        opensAt_ = kAnyPosition;
        event_.store(kReset);
    }

    // Frames that start at position or later on the line may complete the
    // slot from now on.
    void opensAt(uint64_t position) {
        std::lock_guard lock(mutex_);
        opensAt_ = position;
    }

    // Stores the answer (at most kCapacity bytes of it) and the status, then
    // signals. A null data pointer keeps the stored answer. A frame that
    // started on the line before the slot opened is ignored (false).
    bool complete(int status, const uint8_t* data, size_t count, uint64_t at = kAnyPosition) {
        uint32_t before;
        {
            std::lock_guard lock(mutex_);
            if (at < opensAt_) return false;
            if (data) {
                count_ = count < Capacity ? count : Capacity;
                for (size_t i = 0; i < count_; ++i) data_[i] = data[i];
            }
            status_ = status;
            before = event_.exchange(kSignalled);
        }
        if (before == kSleeping) platform::wakeWord(event_);
        return true;
    }

    // Signals without touching status or data (an answer that did not fit).
    bool signal(uint64_t at = kAnyPosition) {
        uint32_t before;
        {
            std::lock_guard lock(mutex_);
            if (at < opensAt_) return false;
            before = event_.exchange(kSignalled);
        }
        if (before == kSleeping) platform::wakeWord(event_);
        return true;
    }

    // 1 when signalled within timeoutMs, -4 when the time ran out.
    int wait(uint32_t timeoutMs) {
        const uint64_t deadline = platform::nowUs() + uint64_t{timeoutMs} * 1000u;
        for (;;) {
            uint32_t seen = kReset;
            if (!event_.compare_exchange_strong(seen, kSleeping) && seen == kSignalled) return kWaitSignalled;
            const uint64_t now = platform::nowUs();
            if (now >= deadline) return kWaitTimedOut;
            platform::waitWord(event_, kSleeping, deadline - now);
        }
    }

    // The word a request reading its own answer watches, and its value once
    // the slot is signalled (readOwnAnswer in receiver.h).
    const std::atomic<uint32_t>& word() const { return event_; }
    static constexpr uint32_t kDone = 2;

    // The status, and the stored answer copied into out (at most capacity
    // bytes); *count gets the stored answer's length.
    int take(uint8_t* out, size_t capacity, size_t* count) {
        std::lock_guard lock(mutex_);
        const size_t n = count_ < capacity ? count_ : capacity;
        for (size_t i = 0; i < n; ++i) out[i] = data_[i];
        *count = count_;
        return status_;
    }

private:
    // The event's states: reset, reset with the request asleep on it (the
    // signal must wake it), signalled.
    enum : uint32_t { kReset, kSleeping, kSignalled };
    static_assert(kSignalled == kDone);

    std::mutex mutex_;
    std::atomic<uint32_t> event_{kSignalled};  // slots start idle, with the event signalled
    int status_ = 0;
    uint64_t opensAt_ = 0;  // slots start idle: anything may complete them
    size_t count_ = 0;
    uint8_t data_[Capacity] = {};
};

// The answer data an item's slot can keep: the G-sensor read is the longest,
// a leading byte and up to 127 register values.
inline constexpr size_t kItemAnswerCapacity = 128;
// A relayed answer from the battery pack (the relay keeps up to 1023 bytes).
inline constexpr size_t kTunnelAnswerCapacity = 1024;

using ItemSlot = ResponseSlot<kItemAnswerCapacity>;
using TunnelSlot = ResponseSlot<kTunnelAnswerCapacity>;

// Each item has a few slots: a request claims one for as long as it runs,
// and the one of the request on the line is the item's open slot, the one
// its answers complete. So the next request of the same item can go on the
// line while the caller before it has yet to copy out its answer.
inline constexpr size_t kSlotsPerItem = 4;

// The item's open slot.
ItemSlot& slotOf(protocol::Item item);
// Makes slot (one of the item's) its open slot; the request on the line does.
void openSlot(protocol::Item item, ItemSlot* slot);

// A slot of the item, claimed for the scope. When every one is claimed (as
// many callers of one item at once), it waits for one to be let go.
class SlotClaim {
public:
    explicit SlotClaim(protocol::Item item);
    ~SlotClaim();
    SlotClaim(const SlotClaim&) = delete;
    SlotClaim& operator=(const SlotClaim&) = delete;
    ItemSlot& slot() const { return *slot_; }

private:
    std::atomic<bool>* claimed_;
    ItemSlot* slot_;
};

TunnelSlot& tunnelSlot();

}  // namespace korvane::link
