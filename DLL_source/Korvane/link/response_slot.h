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
// waiting request spins on (then sleeps on, a futex).
//
// Over a fast line the answer comes within tens of microseconds, about what
// it takes the kernel to wake a sleeping thread. So a waiting request first
// spins on the word for a while and sleeps only after that; the receive thread
// asks the kernel for a wake only when the request does sleep. How long it
// spins follows how long answers took of late: over a line at 115200 baud
// (a millisecond and more) or on a busy machine it does not spin at all, so
// the spinning costs processor time only where it saves a wake-up. Nor does
// it spin while other requests wait for the line: the processor time is
// theirs, and the request on the line sleeping lets the next one take over
// sooner (measured with four callers).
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

// A waiting request spins on its slot for at most this long before it sleeps.
inline constexpr uint64_t kLongestSpinUs = 100;

// How long answers took of late, as a running average over about the last
// eight requests; it sets how long the next request spins.
uint64_t spinTimeUs();
void noteAnswerTime(uint64_t us);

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
            signalledAtUs_.store(platform::nowUs(), std::memory_order_relaxed);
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
            signalledAtUs_.store(platform::nowUs(), std::memory_order_relaxed);
            before = event_.exchange(kSignalled);
        }
        if (before == kSleeping) platform::wakeWord(event_);
        return true;
    }

    // 1 when signalled within timeoutMs, -4 when the time ran out. With
    // spin false it sleeps at once.
    int wait(uint32_t timeoutMs, bool spin = true) {
        const uint64_t start = platform::nowUs();
        const uint64_t deadline = start + uint64_t{timeoutMs} * 1000u;
        const uint64_t spinUntil = start + (spin ? spinTimeUs() : 0);
        const int result = spinThenSleep(spinUntil < deadline ? spinUntil : deadline, deadline);
        // When the answer came, not when this thread saw it: a request that
        // slept sees it a wake-up later.
        const uint64_t signalledAt = signalledAtUs_.load(std::memory_order_relaxed);
        if (result == kWaitSignalled && signalledAt >= start) noteAnswerTime(signalledAt - start);
        return result;
    }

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
    int spinThenSleep(uint64_t spinUntil, uint64_t deadline) {
        for (uint32_t round = 0;; ++round) {
            if (event_.load() == kSignalled) return kWaitSignalled;
            if (round % 64 == 63 && platform::nowUs() >= spinUntil) break;
            relaxWhileSpinning();
        }
        for (;;) {
            uint32_t seen = kReset;
            if (!event_.compare_exchange_strong(seen, kSleeping) && seen == kSignalled) return kWaitSignalled;
            const uint64_t now = platform::nowUs();
            if (now >= deadline) return kWaitTimedOut;
            platform::waitWord(event_, kSleeping, deadline - now);
        }
    }

    // The event's states: reset, reset with the request asleep on it (the
    // signal must wake it), signalled.
    enum : uint32_t { kReset, kSleeping, kSignalled };

    std::mutex mutex_;
    std::atomic<uint32_t> event_{kSignalled};  // slots start idle, with the event signalled
    std::atomic<uint64_t> signalledAtUs_{0};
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
