// Threads and the clock of the Win32 platform layer.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>

#include "platform/platform.h"

namespace korvane::platform {
namespace {

// Parks a thread between two events so a test can act while it is known to be running, and checks
// two clocks against each other. A thread in passGate signals reached, then waits for open, which
// the test sets before or after the start. The Gate sits on the test's stack, so it must outlive
// the thread.
struct Gate {
    HANDLE open = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE reached = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> runs{0};
    ~Gate() {
        CloseHandle(open);
        CloseHandle(reached);
    }
};

void passGate(void* raw) {
    auto* gate = static_cast<Gate*>(raw);
    ++gate->runs;
    SetEvent(gate->reached);
    WaitForSingleObject(gate->open, 10000);
}

TEST(Threads, TheReaderPriorityIsTimeCriticalAndJoinWaitsForTheEnd) {
    Gate gate;
    Thread* t = threadStart(passGate, &gate);
    ASSERT_NE(t, nullptr);
    // Once reached is set, the thread is held inside passGate, so its priority is raised while it
    // still runs.
    ASSERT_EQ(WaitForSingleObject(gate.reached, 5000), WAIT_OBJECT_0);
    int priority = 0;
    ASSERT_TRUE(threadRaisePriority(t, &priority));
    EXPECT_EQ(priority, THREAD_PRIORITY_TIME_CRITICAL);
    SetEvent(gate.open);
    threadJoin(t);
    EXPECT_EQ(gate.runs.load(), 1);
}

TEST(Threads, ADetachedThreadRunsOnItsOwn) {
    Gate gate;
    // A manual-reset event stays set, so the thread's later wait returns at once.
    SetEvent(gate.open);
    ASSERT_TRUE(threadStartDetached(passGate, &gate));
    EXPECT_EQ(WaitForSingleObject(gate.reached, 5000), WAIT_OBJECT_0);
    Sleep(50);  // let it leave passGate before the gate goes
    EXPECT_FALSE(threadStartDetached(nullptr, nullptr));
    EXPECT_EQ(threadStart(nullptr, nullptr), nullptr);
}

TEST(Clock, MillisecondsAndMicrosecondsAdvanceTogether) {
    const uint32_t ms0 = nowMs();
    const uint64_t us0 = nowUs();
    sleepMs(200);
    const uint32_t ms = nowMs() - ms0;
    const uint64_t us = nowUs() - us0;
    EXPECT_GE(ms, 150u);
    EXPECT_LT(ms, 2000u);
    EXPECT_GE(us, 150000u);
    EXPECT_LT(us, 2000000u);
    // Both values are unsigned, so the smaller is taken from the larger to avoid wrapping: 203 ms
    // against 201900 us gives 203 - 201 = 2.
    EXPECT_LT(us / 1000 > ms ? us / 1000 - ms : ms - us / 1000, 50u);
}

}  // namespace
}  // namespace korvane::platform
