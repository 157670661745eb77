// A FIFO ticket lock that sleeps on a futex instead of spinning: callers get
// the lock in the order they asked for it, and an unlock wakes only the next
// ticket's holder. The fair reference for several callers on one line: a
// std::mutex lets the thread that just unlocked take it straight back, which
// keeps its p99 low and its longest wait long.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>

namespace korvane::bench {

class TicketLock {
public:
    void lock() {
        const uint32_t ticket = next_.fetch_add(1);
        std::atomic<uint32_t>& word = words_[ticket % kWords];
        for (;;) {
            // The word is read before the check, so an unlock between the
            // two changes it and the futex wait returns at once.
            const uint32_t seen = word.load();
            if (serving_.load() == ticket) return;
            syscall(SYS_futex, &word, FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
        }
    }

    void unlock() {
        const uint32_t ticket = serving_.fetch_add(1) + 1;
        // Nobody has drawn the next ticket yet: whoever does will find it
        // served without sleeping.
        if (next_.load() == ticket) return;
        std::atomic<uint32_t>& word = words_[ticket % kWords];
        word.fetch_add(1);
        // Every sleeper on the word wakes; with no more waiters than words,
        // that is the next ticket's holder alone.
        syscall(SYS_futex, &word, FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    }

    // The holder and the callers waiting behind it.
    uint32_t queued() const { return next_.load() - serving_.load(); }

private:
    static constexpr uint32_t kWords = 16;  // divides 2^32: the tickets wrap around cleanly
    std::atomic<uint32_t> next_{0};
    std::atomic<uint32_t> serving_{0};
    std::atomic<uint32_t> words_[kWords] = {};
};

}  // namespace korvane::bench
