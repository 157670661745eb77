// Sleeping until a 32-bit word changes, the cheapest way the platform has:
// a futex on Linux, WaitOnAddress on Windows. There is no kernel object to
// create or free, and a thread that sleeps costs nothing until it is woken.
#pragma once

#include <atomic>
#include <cstdint>

namespace korvane::platform {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "the kernel waits on the word itself");

// Sleeps while word holds expected, for at most timeoutUs. May return early
// (a wake meant for another value, a signal): the caller looks at the word
// and its deadline again.
void waitWord(std::atomic<uint32_t>& word, uint32_t expected, uint64_t timeoutUs);

// Wakes every thread that sleeps in waitWord on word.
void wakeWord(std::atomic<uint32_t>& word);

}  // namespace korvane::platform
