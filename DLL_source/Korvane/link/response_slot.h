// A ResponseSlot hands one answer from the receive thread to the request that
// waits for it: a manual-reset event, a status and the answer's data bytes.
//
// The request resets the slot (holding LinkLock) before it writes its frame,
// so an answer can never arrive before its slot is armed. The receive thread
// completes it; the request copies the answer out after its wait. All three
// take the slot's own mutex, which also orders the data before the read.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "link/items.h"

namespace korvane::link {

inline constexpr int kWaitSignalled = 1;
inline constexpr int kWaitTimedOut = -4;

template <size_t Capacity>
class ResponseSlot {
public:
    static constexpr size_t kCapacity = Capacity;

    // status := 0, event reset.
    void reset() {
        std::lock_guard lock(mutex_);
        status_ = 0;
        signalled_ = false;
    }

    // Stores the answer (at most kCapacity bytes of it) and the status, then
    // signals. A null data pointer keeps the stored answer.
    void complete(int status, const uint8_t* data, size_t count) {
        {
            std::lock_guard lock(mutex_);
            if (data) {
                count_ = count < Capacity ? count : Capacity;
                for (size_t i = 0; i < count_; ++i) data_[i] = data[i];
            }
            status_ = status;
            signalled_ = true;
        }
        event_.notify_all();
    }

    // Signals without touching status or data (an answer that did not fit).
    void signal() {
        {
            std::lock_guard lock(mutex_);
            signalled_ = true;
        }
        event_.notify_all();
    }

    // 1 when signalled within timeoutMs, -4 when the time ran out.
    int wait(uint32_t timeoutMs) {
        std::unique_lock lock(mutex_);
        const bool ok = event_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                        [this] { return signalled_; });
        return ok ? kWaitSignalled : kWaitTimedOut;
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
    std::mutex mutex_;
    std::condition_variable event_;
    bool signalled_ = true;  // slots start idle, with the event signalled
    int status_ = 0;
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

ItemSlot& slotOf(Item item);
TunnelSlot& tunnelSlot();

}  // namespace korvane::link
