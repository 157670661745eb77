// The request transaction: result codes, nothing sent on refused arguments,
// one answer per caller, and items that do not disturb each other.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "Korvane.h"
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

}  // namespace
}  // namespace korvane::testing
