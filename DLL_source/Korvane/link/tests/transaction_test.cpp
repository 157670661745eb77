// The request transaction: result codes, nothing sent on refused arguments,
// one answer per caller, and items that do not disturb each other.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "Korvane.h"
#include "link/line_gate.h"
#include "testing/line_fixture.h"

namespace korvane::testing {
namespace {

using sim::Fault;
using sim::FaultKind;
using Clock = std::chrono::steady_clock;

using TransactionTest = BoardOnLineTest;

TEST_F(TransactionTest, NotConnectedGivesMinusOneAndSendsNothing) {
    Disconnect();
    int v = 42;
    EXPECT_EQ(GetMCUVersion(&v), -1);
    EXPECT_EQ(GetMCUVersion(nullptr), -1);  // the connection is checked before the pointer
    EXPECT_EQ(v, 42);
    EXPECT_TRUE(wire().empty());
}

TEST_F(TransactionTest, NullPointerGivesMinus13AndSendsNothing) {
    EXPECT_EQ(GetMCUVersion(nullptr), -13);
    EXPECT_EQ(GetSupplyVoltage(nullptr), -13);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(wire().empty());
}

TEST_F(TransactionTest, AnAnswerWithOneByteTooManyGivesZeroAtOnceAndWritesNothing) {
    board->injectFault(Fault{FaultKind::WrongCount});
    int v = 42;
    const auto start = Clock::now();
    EXPECT_EQ(GetMCUVersion(&v), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
    EXPECT_EQ(v, 42);
}

TEST_F(TransactionTest, NoAnswerGivesMinusFourAfterAboutASecond) {
    board->injectFault(Fault{FaultKind::NoAnswer});
    int v = 42;
    const auto start = Clock::now();
    EXPECT_EQ(GetMCUVersion(&v), -4);
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(950));
    EXPECT_LT(waited, std::chrono::milliseconds(3000));
    EXPECT_EQ(v, 42);
}

TEST_F(TransactionTest, ConcurrentCallersEachGetTheirOwnAnswer) {
    board->withState([](sim::BoardState& s) {
        s.system.mcuVersion = 11;
        s.system.hwVersion = 22;
    });
    std::atomic<int> wrong{0};
    auto ask = [&](int (*fn)(int*), int expected) {
        for (int i = 0; i < 100; ++i) {
            int v = -1;
            if (fn(&v) != 1 || v != expected) ++wrong;
        }
    };
    std::thread a(ask, GetMCUVersion, 11);
    std::thread b(ask, GetHWVersion, 22);
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
    // The frames never interleaved on the line: the board decoded all 200.
    EXPECT_EQ(board->received().size(), 200u);
    EXPECT_EQ(board->droppedFrames(), 0u);
}

// Callers of one item share its few answer slots, and the next request
// goes on the line while the caller before it has yet to copy its answer
// out. More callers than slots, each asking for its own port: every value is
// its own port's and every frame reached the board whole.
TEST_F(TransactionTest, MoreCallersOfOneItemThanSlotsEachGetTheirOwnAnswer) {
    constexpr int kCalls = 150;
    board->withState([](sim::BoardState& s) {
        s.poe.powered = 0xFF;
        for (int port = 1; port <= 8; ++port) s.poe.draw[port - 1] = static_cast<uint8_t>(10 * port);
    });
    std::atomic<int> wrong{0}, failed{0};
    std::vector<std::thread> callers;
    for (int port = 1; port <= 8; ++port) {
        callers.emplace_back([&, port] {
            for (int i = 0; i < kCalls; ++i) {
                int watts = -1;
                if (GetPortPowerConsumption(port, &watts) != 1)
                    ++failed;
                else if (watts != 10 * port)
                    ++wrong;
            }
        });
    }
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(board->received().size(), 8u * kCalls);
    EXPECT_EQ(board->droppedFrames(), 0u);
}

TEST_F(TransactionTest, ALateAnswerOfOneItemDoesNotDisturbAnother) {
    board->withState([](sim::BoardState& s) { s.system.mcuVersion = 9; });
    board->injectFault(Fault{FaultKind::Delay, 1300});  // the HW version answer comes too late
    int hw = -1;
    EXPECT_EQ(GetHWVersion(&hw), -4);
    int mcu = -1;
    const auto start = Clock::now();
    EXPECT_EQ(GetMCUVersion(&mcu), 1);  // the late HW answer arrives meanwhile
    EXPECT_EQ(mcu, 9);
    EXPECT_EQ(hw, -1);
    std::this_thread::sleep_for(std::chrono::milliseconds(400) - (Clock::now() - start));
    // The late answer completed the HW slot; the next HW request resets it
    // first and gets an answer of its own.
    board->withState([](sim::BoardState& s) { s.system.hwVersion = 4; });
    EXPECT_EQ(GetHWVersion(&hw), 1);
    EXPECT_EQ(hw, 4);
}

// A peer that sends every answer twice, in one piece: when the answer has
// returned and the next request goes out, the copy is read already or waits
// to be read. It came before that request was written, so it is never its
// answer. (A copy that starts to arrive only after the write cannot be told
// from the answer: a late answer, which the result codes cannot rule out.)
TEST_F(TransactionTest, ACopyOfAnAnswerIsNeverTakenForTheNextRequest) {
    board->withState([](sim::BoardState& s) {
        s.poe.powered = 0xFF;
        for (int port = 1; port <= 8; ++port) s.poe.draw[port - 1] = static_cast<uint8_t>(10 * port);
    });
    int wrong = 0;
    for (int i = 0; i < 800; ++i) {
        const int port = 1 + i % 8;
        board->injectFault(Fault{FaultKind::Twice, 0});  // the copy right behind the answer
        int watts = -1;
        if (GetPortPowerConsumption(port, &watts) != 1 || watts != 10 * port) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
}

// An MCU that answers nothing and eight callers that keep asking: Disconnect
// waits only for the request on the line, and the callers that wait for
// their turn return -1 at once instead of sitting out a second each.
TEST_F(TransactionTest, DisconnectWaitsOnlyForTheRequestOnTheLine) {
    board->injectFault(Fault{FaultKind::NoAnswer}, 100000);
    std::atomic<bool> ended{false};
    std::vector<std::thread> callers;
    for (int i = 0; i < 8; ++i) {
        callers.emplace_back([&] {
            int volts = 0;
            while (GetSupplyVoltage(&volts) != -1) {
            }
            ended = true;
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // every caller has asked
    EXPECT_FALSE(ended.load());
    const auto start = Clock::now();
    Disconnect();
    const auto took = Clock::now() - start;
    for (std::thread& t : callers) t.join();
    const auto allBack = Clock::now() - start;
    // One request's limit is a second; seven more callers in line would be
    // seven more seconds.
    EXPECT_LT(took, std::chrono::milliseconds(2500));
    EXPECT_LT(allBack, std::chrono::milliseconds(2500));
    board->clearFaults();
}

// A thread that holds the line (as a battery-pack export does) has its own
// requests answered, while another thread's request waits unsent until the
// hold ends.
TEST_F(TransactionTest, WhileAThreadHoldsTheLineOnlyItsOwnRequestsGoOut) {
    std::atomic<int> other{0};
    std::thread waiter;
    {
        link::LinkGuard held;
        ASSERT_TRUE(held.owns());
        waiter = std::thread([&] {
            int volts = 0;
            other = GetSupplyVoltage(&volts);
        });
        const auto until = Clock::now() + std::chrono::seconds(10);
        while (link::waitingForLine() == 0 && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(link::waitingForLine(), 1);
        for (int i = 0; i < 3; ++i) {
            int v = 0;
            EXPECT_EQ(GetMCUVersion(&v), 1);
        }
        EXPECT_EQ(other.load(), 0);
        EXPECT_EQ(wire(), hex("F1 00 02 01 AC F2 F1 00 02 01 AC F2 F1 00 02 01 AC F2"))
            << "another thread's request went out while the line was held";
    }
    waiter.join();
    EXPECT_EQ(other.load(), 1);
}

}  // namespace
}  // namespace korvane::testing
