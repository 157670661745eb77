// The line goes away under requests of several threads and comes back: each
// request gets an answer, -2 at once while the line is away, or -4 for the
// one the loss cut off; the same connection serves them again once the line
// is back, and the callbacks get its events. Run under the thread sanitizer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>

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

// Waits (bounded) until the connection has found its line gone.
bool foundLost() {
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end) {
        if (link::lineLost()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// korvaned of the test's own on the link, while the test runs through the
// daemon: the daemon loses the line and closes the connection, and takes
// the line again when the link is made anew; the library follows it.
class LineDaemon {
public:
    LineDaemon(const char* program, const std::string& line, const std::string& socket) {
        const std::string log = socket + ".log";
        const pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (fd < 0 || dup2(fd, STDERR_FILENO) < 0) _exit(127);
            close_range(3, ~0u, 0);
            execl(program, program, "--port", line.c_str(), "--socket", socket.c_str(), nullptr);
            _exit(127);
        }
        pid_ = pid;
        // Ready once its log says it holds the line.
        for (int i = 0; i < 500 && !ready(log); ++i) usleep(10000);
    }
    ~LineDaemon() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }

private:
    static bool ready(const std::string& log) {
        std::ifstream text(log);
        const std::string said((std::istreambuf_iterator<char>(text)), std::istreambuf_iterator<char>());
        return said.find("holding the line") != std::string::npos;
    }
    pid_t pid_ = -1;
};

TEST(LineRecoveryTest, RequestsOfSeveralThreadsFailAtOnceWhileTheLineIsAwayAndSucceedOnItsReturn) {
    char dir[] = "/tmp/korvane-recovery-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string link = std::string(dir) + "/line";
    auto board = std::make_unique<sim::Board>();
    std::filesystem::create_symlink(board->ptyPath(), link);
    std::unique_ptr<LineDaemon> daemon;
    const std::string socket = std::string(dir) + "/board.sock";
    if (const char* program = std::getenv("KORVANE_TEST_DAEMON")) {
        if (*program == '\0') GTEST_SKIP() << "korvaned is not built";
        daemon = std::make_unique<LineDaemon>(program, link, socket);
    }
    ASSERT_EQ(api::ConnectPath((daemon ? socket : link).c_str()), 1);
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
    // The writes fail at once; the receive thread finds the line gone at its
    // next read, within its wait.
    EXPECT_TRUE(foundLost());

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
    daemon.reset();
    board.reset();
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace korvane::testing
