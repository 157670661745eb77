// Connect and Disconnect cycles while other threads make requests and the
// board sends events: every request gets its answer or "not connected" (a
// request in flight ends with its answer before the connection changes);
// nothing crashes, hangs or leaks a thread; the thread sanitizer run of
// these tests is clean.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "api/connection.h"
#include "Korvane.h"
#include "api/tests/event_threads.h"
#include "board/events.h"
#include "link/connection.h"
#include "testing/board_fixture.h"

namespace korvane::testing {
namespace {

using Clock = std::chrono::steady_clock;

int threadsOfProcess() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// Waits (bounded) for the process to have `wanted` threads again.
int settleThreads(int wanted) {
    const auto start = Clock::now();
    while (threadsOfProcess() != wanted && Clock::now() - start < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return threadsOfProcess();
}

std::atomic<int> g_alarms{0};
void KORVANE_CALLBACK countAlarm(int) { g_alarms.fetch_add(1); }

class ReconnectStressTest : public ::testing::Test {
protected:
    void TearDown() override {
        RegisterSystemAlarmCallBackFunction(nullptr);
        Disconnect();
        EXPECT_TRUE(api::WaitForEventThreads(5000));
    }

    sim::Board board;
};

// Requests from two threads, an event source, and `cyclers` threads that
// connect and disconnect in turn, for `cycles` rounds each.
void runCycles(sim::Board& board, int cyclers, int cycles) {
    std::atomic<bool> done{false};
    std::atomic<int> answered{0}, lost{0}, strange{0};
    std::vector<std::thread> threads;
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([&] {
            while (!done.load()) {
                int v = -1;
                const int result = GetMCUVersion(&v);
                if (result == 1 && v == 7) answered.fetch_add(1);
                else if (result == -4) lost.fetch_add(1);
                else if (result != -1) strange.fetch_add(1);
                // A host retrying a refused request does not spin on it.
                if (result == -1) std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    // Events at a pace the line takes even while nobody reads it for a
    // moment (a disconnected line keeps what the board sends until the next
    // Connect purges it).
    threads.emplace_back([&] {
        while (!done.load()) {
            sim::raiseSystemAlarm(board, 0x01);
            sim::raisePortChange(board, 0x02);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    std::vector<std::thread> cycling;
    for (int c = 0; c < cyclers; ++c) {
        cycling.emplace_back([&] {
            for (int i = 0; i < cycles; ++i) {
                EXPECT_EQ(api::ConnectPath(board.ptyPath().c_str()), 1);
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
                Disconnect();
            }
        });
    }
    for (std::thread& t : cycling) t.join();
    // The line ends connected, so that the requests' last answers come.
    ASSERT_EQ(api::ConnectPath(board.ptyPath().c_str()), 1);
    const auto start = Clock::now();
    while (answered.load() < 20 && Clock::now() - start < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    done = true;
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(lost.load(), 0) << "a request in flight lost its answer when the connection changed";
    EXPECT_EQ(strange.load(), 0) << "a request gave a code other than 1 or -1";
    EXPECT_GE(answered.load(), 20) << "requests got no answers once connected";
}

TEST_F(ReconnectStressTest, RequestsAndEventsWhileOneThreadConnectsAndDisconnects) {
    RegisterSystemAlarmCallBackFunction(countAlarm);
    const int before = threadsOfProcess();
    runCycles(board, 1, 40);
    Disconnect();
    ASSERT_TRUE(api::WaitForEventThreads(5000));
    EXPECT_GT(g_alarms.load(), 0);
    EXPECT_EQ(settleThreads(before), before) << "a thread of the library was left behind";
}

// Two threads that connect and disconnect at the same time must leave one
// connection or none, never two receive threads or a freed one.
TEST_F(ReconnectStressTest, TwoThreadsConnectingAndDisconnectingAtOnce) {
    const int before = threadsOfProcess();
    runCycles(board, 2, 40);
    Disconnect();
    ASSERT_TRUE(api::WaitForEventThreads(5000));
    EXPECT_EQ(settleThreads(before), before) << "a thread of the library was left behind";
}

}  // namespace
}  // namespace korvane::testing
