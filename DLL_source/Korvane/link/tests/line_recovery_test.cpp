// The line goes away under requests of several threads and comes back: each
// request gets an answer, -2 at once while the line is away, or -4 for the
// one the loss cut off; the same connection serves them again once the line
// is back, and the callbacks get its events. Run under the thread sanitizer.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "Korvane.h"
#include "api/connection.h"
#include "board/events.h"
#include "link/connection.h"
#include "testing/board_fixture.h"

namespace korvane::testing {
namespace {

using Clock = std::chrono::steady_clock;

std::mutex g_alarmLock;
std::condition_variable g_alarmCame;
int g_lastAlarm = 0;

void KORVANE_CALLBACK onAlarm(int bits) {
    {
        std::lock_guard guard(g_alarmLock);
        g_lastAlarm = bits;
    }
    g_alarmCame.notify_all();
}

bool waitForAlarm(int bits) {
    std::unique_lock lock(g_alarmLock);
    return g_alarmCame.wait_for(lock, std::chrono::seconds(5), [&] { return g_lastAlarm == bits; });
}

// Waits (bounded) until every thread's last result is `result`.
bool allSee(const std::vector<std::atomic<int>>& last, int result) {
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end) {
        bool all = true;
        for (const std::atomic<int>& r : last) all = all && r.load() == result;
        if (all) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST(LineRecoveryTest, RequestsOfSeveralThreadsFailAtOnceWhileTheLineIsAwayAndSucceedOnItsReturn) {
    if (throughDaemon()) GTEST_SKIP() << "the daemon's own loss is in its tests";
    char dir[] = "/tmp/korvane-recovery-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string link = std::string(dir) + "/line";
    auto board = std::make_unique<sim::Board>();
    std::filesystem::create_symlink(board->ptyPath(), link);
    ASSERT_EQ(api::ConnectPath(link.c_str()), 1);
    RegisterSystemAlarmCallBackFunction(onAlarm);

    constexpr int kThreads = 4;
    std::atomic<bool> stop{false};
    std::vector<std::atomic<int>> last(kThreads);
    std::mutex seenLock;
    std::set<int> seen;      // every result any thread got
    std::set<int> versions;  // every version read
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!stop.load()) {
                int version = -1;
                const int result = GetMCUVersion(&version);
                last[static_cast<size_t>(t)].store(result);
                std::lock_guard guard(seenLock);
                seen.insert(result);
                if (result == KORVANE_OK) versions.insert(version);
            }
        });
    }
    EXPECT_TRUE(allSee(last, KORVANE_OK));

    board.reset();  // pulled out
    std::filesystem::remove(link);
    EXPECT_TRUE(allSee(last, KORVANE_WRITE_FAILED));
    EXPECT_TRUE(link::lineLost());

    board = std::make_unique<sim::Board>();  // plugged in again, as a new device
    board->withState([](sim::BoardState& s) { s.system.mcuVersion = 9; });
    std::filesystem::create_symlink(board->ptyPath(), link);
    EXPECT_TRUE(allSee(last, KORVANE_OK));
    EXPECT_FALSE(link::lineLost());
    sim::raiseSystemAlarm(*board, 0x03);
    EXPECT_TRUE(waitForAlarm(0x03));

    stop.store(true);
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(versions, (std::set<int>{7, 9}));
    // The request that was on the line when it went may get no answer.
    for (const int result : seen) EXPECT_TRUE(result == 1 || result == -2 || result == -4) << result;
    RegisterSystemAlarmCallBackFunction(nullptr);
    Disconnect();
    board.reset();
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace korvane::testing
