// The line counts the threads that wait for it, and only those: its holder
// taking it again is not one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "link/line_gate.h"

namespace korvane::link {
namespace {

TEST(LineGateTest, OnlyThreadsThatWaitForItAreCounted) {
    std::thread waiter;
    {
        LinkGuard held;
        {
            LinkGuard again;  // as a battery-pack export and its relay do
            EXPECT_FALSE(othersWaitForLine());
        }
        waiter = std::thread([] { LinkGuard guard; });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!othersWaitForLine() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(othersWaitForLine());
    }
    waiter.join();
    EXPECT_FALSE(othersWaitForLine());
}

// Waiting callers get the line in the order they asked for it, whoever lets
// go of it; a Disconnect goes ahead of them all and they are refused.
TEST(LineGateTest, CallersGetTheLineInTheOrderTheyAskedAndADisconnectRefusesThem) {
    auto waitUntilWaiting = [](int n) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (waitingForLine() < n && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return waitingForLine() == n;
    };
    std::mutex orderLock;
    std::vector<int> order;
    std::vector<std::thread> callers;
    {
        LinkGuard held;
        for (int i = 0; i < 6; ++i) {
            callers.emplace_back([&, i] {
                LinkGuard guard;
                ASSERT_TRUE(guard.owns());
                std::lock_guard g(orderLock);
                order.push_back(i);
            });
            ASSERT_TRUE(waitUntilWaiting(i + 1));  // in line before the next one asks
        }
    }
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));

    std::atomic<int> refused{0};
    callers.clear();
    std::thread ending;
    {
        LinkGuard held;
        for (int i = 0; i < 3; ++i) {
            callers.emplace_back([&] {
                LinkGuard guard;
                if (!guard.owns()) ++refused;
            });
        }
        ASSERT_TRUE(waitUntilWaiting(3));
        ending = std::thread([] { LinkGuard guard(LinkGuard::For::Disconnect); });
        for (std::thread& t : callers) t.join();  // refused while the line is still held
        EXPECT_EQ(refused.load(), 3);
        EXPECT_EQ(waitingForLine(), 0);
    }
    ending.join();
    LinkGuard after;  // the line is free again, and requests are taken
    EXPECT_TRUE(after.owns());
}

}  // namespace
}  // namespace korvane::link
