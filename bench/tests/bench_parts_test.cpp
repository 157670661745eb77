// The benchmarks' own parts: a fault here would skew every figure printed
// beside the library's (an unfair or leaky reference lock, a ping-pong that
// hangs, rounds pooled wrongly).
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "ping_pong.h"
#include "rate.h"
#include "ticket_lock.h"

namespace korvane::bench {
namespace {

// More waiters than the lock has futex words, so that two tickets share one.
TEST(TicketLockTest, HandsTheLockOnInTheOrderItWasAskedFor) {
    constexpr int kWaiters = 20;
    TicketLock lock;
    std::vector<int> order;
    lock.lock();
    std::vector<std::thread> threads;
    for (int i = 0; i < kWaiters; ++i) {
        threads.emplace_back([&, i] {
            std::lock_guard guard(lock);
            order.push_back(i);
        });
        // The next one starts only once this one holds its ticket.
        while (lock.queued() != static_cast<uint32_t>(i + 2)) std::this_thread::yield();
    }
    lock.unlock();
    for (std::thread& t : threads) t.join();
    std::vector<int> expected;
    for (int i = 0; i < kWaiters; ++i) expected.push_back(i);
    EXPECT_EQ(order, expected);
    EXPECT_EQ(lock.queued(), 0u);
}

// A lost wake-up hangs here; a broken exclusion loses increments.
TEST(TicketLockTest, KeepsOutEveryOtherCallerAndWakesEachWaiter) {
    constexpr int kThreads = 6, kEach = 5000;
    TicketLock lock;
    long counter = 0;
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < kEach; ++i) {
                std::lock_guard guard(lock);
                ++counter;
            }
        });
    go = true;
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(counter, long{kThreads} * kEach);
}

TEST(PingPongTest, RoundTripsUntilClosedAndTheServerEnds) {
    ping_pong* p = ping_pong_open();
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 200; ++i) ASSERT_EQ(ping_pong_round_trip(p), 1) << "round trip " << i;
    ping_pong_close(p);  // returns only once the server thread has ended
}

TEST(RateTest, CallersShareOneBudgetAndEveryRequestIsCounted) {
    constexpr int kRequests = 1001;  // not a multiple of the callers
    std::atomic<int> calls{0};
    const RateResult r = measureRate(kRequests, 4, [&] { return calls.fetch_add(1) % 100 != 0; });
    EXPECT_EQ(calls.load(), kRequests);
    ASSERT_EQ(r.perCaller.size(), 4u);
    long total = 0;
    for (const long n : r.perCaller) total += n;
    EXPECT_EQ(total, kRequests);
    EXPECT_EQ(r.latenciesUs.size(), static_cast<size_t>(kRequests));
    EXPECT_EQ(r.failures, 11);
    EXPECT_GT(r.perSecond, 0);
}

TEST(RateTest, WorstShareIsTheLargestDistanceFromTheMean) {
    const struct {
        std::vector<long> counts;
        double worst;
    } cases[] = {
        {{250}, 0},
        {{250, 250, 250, 250}, 0},
        {{150, 50, 100, 100}, 0.5},
        {{0, 0, 0, 400}, 3.0},
        {{0, 0}, 0},
    };
    for (const auto& c : cases) {
        RateResult r;
        r.perCaller = c.counts;
        EXPECT_DOUBLE_EQ(r.worstShare(), c.worst) << describeShares(r);
    }
}

// The tail of several rounds is that of all their requests together, not
// the median of each round's: one slow request in one round is the longest.
// The shares are those of the median round by evenness, not of one bad round.
TEST(RateTest, RoundsPoolTheirTailAndKeepTheMedianRoundsShares) {
    RateResult even, uneven, slow;
    for (int i = 1; i <= 1000; ++i) {
        even.latenciesUs.push_back(i);
        uneven.latenciesUs.push_back(i);
        slow.latenciesUs.push_back(i);
    }
    slow.latenciesUs.back() = 50000;
    even.perSecond = 10, uneven.perSecond = 30, slow.perSecond = 20;
    even.perCaller = {250, 250, 250, 250};
    uneven.perCaller = {400, 200, 200, 200};
    slow.perCaller = {260, 240, 250, 250};
    even.failures = 1, slow.failures = 2;
    const RateResult r = medianOf({even, uneven, slow});
    EXPECT_EQ(r.perSecond, 20);
    EXPECT_EQ(r.longestUs, 50000);
    EXPECT_EQ(r.latenciesUs.size(), 3000u);
    EXPECT_EQ(r.p999Us, 999);  // the 2997th of 3000: the slow one is the very last
    EXPECT_EQ(r.medianUs, 500);
    EXPECT_EQ(r.perCaller, slow.perCaller);
    EXPECT_EQ(r.failures, 3);
}

}  // namespace
}  // namespace korvane::bench
