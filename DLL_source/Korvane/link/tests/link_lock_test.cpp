// LinkGuard counts the threads that wait for LinkLock, and only those: its
// holder re-entering it is not one.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "link/link_lock.h"

namespace korvane::link {
namespace {

TEST(LinkLockTest, OnlyThreadsThatWaitForItAreCounted) {
    std::thread waiter;
    {
        LinkGuard held(linkLock());
        {
            LinkGuard again(linkLock());  // as a battery-pack export and its relay do
            EXPECT_FALSE(othersWaitForLinkLock());
        }
        waiter = std::thread([] { LinkGuard guard(linkLock()); });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!othersWaitForLinkLock() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(othersWaitForLinkLock());
    }
    waiter.join();
    EXPECT_FALSE(othersWaitForLinkLock());
}

}  // namespace
}  // namespace korvane::link
