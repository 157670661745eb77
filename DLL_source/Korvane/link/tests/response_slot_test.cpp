// The hand-over of an answer through a ResponseSlot: a request that watches
// its slot and one that has gone to sleep on it are both woken by the answer,
// an unsignalled wait runs its full time, and a reset slot forgets an answer
// that came before it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "link/response_slot.h"

namespace korvane::link {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

using Slot = ResponseSlot<4>;

TEST(ResponseSlotTest, AnAnswerWakesTheRequestWhetherItWatchesOrSleeps) {
    // No delay: the answer comes while the request still watches its slot.
    // 20 ms: long after it went to sleep, so only the wake can end its wait
    // before the 60 s.
    for (const int delayMs : {0, 20}) {
        SCOPED_TRACE(delayMs);
        Slot slot;
        slot.reset();
        std::thread answer([&] {
            std::this_thread::sleep_for(milliseconds(delayMs));
            const uint8_t data[] = {7, 8};
            slot.complete(1, data, sizeof data);
        });
        const auto start = Clock::now();
        EXPECT_EQ(slot.wait(60000), kWaitSignalled);
        EXPECT_LT(Clock::now() - start, milliseconds(30000));
        answer.join();
        uint8_t out[4] = {};
        size_t count = 0;
        EXPECT_EQ(slot.take(out, sizeof out, &count), 1);
        EXPECT_EQ(count, 2u);
        EXPECT_EQ(out[0], 7);
        EXPECT_EQ(out[1], 8);
    }
}

TEST(ResponseSlotTest, WithoutAnAnswerTheWaitRunsItsFullTime) {
    Slot slot;
    slot.reset();
    const auto start = Clock::now();
    EXPECT_EQ(slot.wait(50), kWaitTimedOut);
    EXPECT_GE(Clock::now() - start, milliseconds(50));
}

TEST(ResponseSlotTest, ResetForgetsAnAnswerThatCameBefore) {
    Slot slot;
    EXPECT_EQ(slot.wait(0), kWaitSignalled);  // idle slots start signalled
    const uint8_t data[] = {5};
    slot.complete(3, data, 1);
    EXPECT_EQ(slot.wait(10), kWaitSignalled);
    slot.reset();
    EXPECT_EQ(slot.wait(10), kWaitTimedOut);
    uint8_t out[4] = {};
    size_t count = 0;
    EXPECT_EQ(slot.take(out, sizeof out, &count), 0);  // the status went with the reset
    slot.signal();  // an answer that did not fit: signalled, status still 0
    EXPECT_EQ(slot.wait(10), kWaitSignalled);
    EXPECT_EQ(slot.take(out, sizeof out, &count), 0);
}

TEST(ResponseSlotTest, ManyHandOversInARowLoseNoWakeAndNoData) {
    // A request and an answer thread in lock step, the answer sometimes at
    // once and sometimes after the request has gone to sleep: each round's
    // answer reaches its own request.
    Slot slot;
    std::atomic<int> armed{-1};
    constexpr int kRounds = 300;
    std::thread answers([&] {
        for (int round = 0; round < kRounds; ++round) {
            while (armed.load() != round) std::this_thread::yield();
            if (round % 10 == 0) std::this_thread::sleep_for(milliseconds(1));
            const uint8_t data[] = {static_cast<uint8_t>(round)};
            slot.complete(1, data, 1);
        }
    });
    int wrong = 0;
    const auto start = Clock::now();
    for (int round = 0; round < kRounds; ++round) {
        slot.reset();
        armed.store(round);
        if (slot.wait(60000) != kWaitSignalled) ++wrong;
        uint8_t out[4] = {};
        size_t count = 0;
        if (slot.take(out, sizeof out, &count) != 1 || count != 1 || out[0] != static_cast<uint8_t>(round)) ++wrong;
    }
    answers.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_LT(Clock::now() - start, milliseconds(30000));  // no round waited out its time
}

}  // namespace
}  // namespace korvane::link
