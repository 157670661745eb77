/*
 * Brackets a millisecond reading between two microsecond readings to show that they agree, and
 * sleeps under a repeating signal to show that interruptions do not shorten the sleep.
 */
#include <csignal>
#include <cstring>
#include <sys/time.h>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace korvane::platform {
namespace {

TEST(Clock, MillisecondsAndMicrosecondsShareOneMonotonicClock) {
    for (int i = 0; i < 1000; ++i) {
        const uint64_t before = nowUs();
        // If ms fell behind before / 1000, the unsigned difference would wrap to a huge value and
        // fail the check.
        const uint32_t ms = nowMs();
        const uint64_t after = nowUs();
        ASSERT_LE(before, after);
        // Unsigned differences, as callers use them, across any wrap.
        EXPECT_LE(static_cast<uint32_t>(ms - static_cast<uint32_t>(before / 1000)),
                  static_cast<uint32_t>(after / 1000 - before / 1000));
    }
}

TEST(Clock, SleepLastsAtLeastItsTimeEvenWhenSignalled) {
    // A signal handler without SA_RESTART makes nanosleep return early.
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
    itimerval timer{{0, 10000}, {0, 10000}};  // every 10 ms
    itimerval stopped{};
    ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);

    const uint64_t start = nowUs();
    sleepMs(120);
    const uint64_t elapsedUs = nowUs() - start;

    // The timer stops before the old handler returns, since a late SIGALRM under the default
    // action would end the process.
    setitimer(ITIMER_REAL, &stopped, nullptr);
    sigaction(SIGALRM, &previous, nullptr);
    EXPECT_GE(elapsedUs, 120000u);
    EXPECT_LT(elapsedUs, 5000000u);
}

}  // namespace
}  // namespace korvane::platform
