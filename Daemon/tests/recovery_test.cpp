// A program of the library comes back by itself when the line or the daemon
// goes away and returns: the daemon killed and started again, the board's
// device removed and made again at its path. And nothing is ever written
// into a pseudo-terminal that another program got under the old number.
#include <fcntl.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "board/events.h"
#include "daemon_fixture.h"
#include "support/child_process.h"

namespace korvane::daemon::testing {
namespace {

using tool::testing::Child;

bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// The same field program in C and in Python: one line per read ("supply
// 12600", or "result -2" for a failed one) and per alarm ("alarm 5").
struct Program {
    const char* name;
    std::vector<std::string> argv;
};

std::vector<Program> programs() {
    std::vector<Program> out = {{"C", {KORVANE_BOARD_READER}}};
#ifndef KORVANE_SANITIZED  // Python cannot load a library built with sanitizers
    const char* python =
        "import korvane, signal, sys, time\n"
        "signal.signal(signal.SIGTERM, lambda *a: sys.exit(0))\n"
        "def say(text):\n"
        "    print(text, file=sys.stderr, flush=True)\n"
        "with korvane.connect() as board:\n"
        "    say('connect 1')\n"
        "    board.on_alarm(lambda bits: say(f'alarm {int(bits)}'))\n"
        "    board.on_lost(lambda error: say(f'lost {error} {board.connected}'))\n"
        "    board.on_restored(lambda: say(f'restored {board.connected}'))\n"
        "    while True:\n"
        "        try:\n"
        "            say(f'supply {round(board.supply_voltage() * 1000)}')\n"
        "        except korvane.KorvaneError as e:\n"
        "            say(f'result {e.code}')\n"
        "        time.sleep(0.1)\n";
    out.push_back({"Python", {"/usr/bin/python3", "-c", python}});
#endif
    return out;
}

std::map<std::string, std::string> environment(const std::string& port) {
    return {{"KORVANE_PORT", port}, {"PYTHONPATH", KORVANE_PYTHON_DIR}, {"KORVANE_LIBRARY", KORVANE_LIBRARY_FILE}};
}

void setSupply(sim::Board& board, uint16_t deciVolts) {
    board.withState([&](sim::BoardState& s) { s.system.supplyDeciVolts = deciVolts; });
}

// Once the line is back: right values within 5 s, and the next alarm's
// callback, without a Connect of the program's own.
void expectBackWithin5s(Child& program, sim::Board& board) {
    EXPECT_TRUE(program.waitForErr([](const std::string& e) { return has(e, "supply 13100"); }, 5000))
        << program.err();
    sim::raiseSystemAlarm(board, 0x05);
    EXPECT_TRUE(program.waitForErr([](const std::string& e) { return has(e, "alarm 5\n"); })) << program.err();
}

// The C program's trace (its standard output) says when the line went and
// came back; the Python program hears it as the events "lost" (with the
// hang-up's EIO) and "restored", and board.connected follows.
void expectToldOfLossAndReturn(const Program& p, const Child& program) {
    if (std::string(p.name) == "C") {
        EXPECT_TRUE(has(program.out(), "Line lost with error 5.")) << program.out();
        EXPECT_TRUE(has(program.out(), "Line restored.")) << program.out();
    } else {
        EXPECT_TRUE(has(program.err(), "lost 5 False")) << program.err();
        EXPECT_TRUE(has(program.err(), "restored True")) << program.err();
    }
}

TEST_F(DaemonTest, AProgramThroughTheDaemonReadsAgainAfterTheDaemonIsKilledAndStartedAgain) {
    for (const Program& p : programs()) {
        SCOPED_TRACE(p.name);
        setSupply(*board, 126);
        startDaemon();
        Child program(p.argv, environment(socketPath));
        ASSERT_TRUE(program.waitForErr([](const std::string& e) { return has(e, "supply 12600"); })) << program.err();

        daemon->signal(SIGKILL);  // leaves its socket behind
        daemon->wait();
        setSupply(*board, 131);
        // Away: requests fail at once, and nothing of the old value comes.
        ASSERT_TRUE(program.waitForErr([](const std::string& e) { return has(e, "result -2"); })) << program.err();
        startDaemon();
        expectBackWithin5s(program, *board);
        expectToldOfLossAndReturn(p, program);
        program.signal(SIGTERM);
        EXPECT_EQ(program.wait(10000), 0) << program.err();
        stopDaemon();
    }
}

TEST_F(DaemonTest, AProgramOnADeviceThatIsRemovedAndMadeAgainAtItsPathReadsAgain) {
    // The path is a link, as /dev/serial/by-id/... is: udev makes it anew
    // for the device that comes back.
    const std::string link = dir + "/board-line";
    for (const Program& p : programs()) {
        SCOPED_TRACE(p.name);
        board = std::make_unique<sim::Board>();
        setSupply(*board, 126);
        std::filesystem::remove(link);
        std::filesystem::create_symlink(board->ptyPath(), link);
        Child program(p.argv, environment(link));
        ASSERT_TRUE(program.waitForErr([](const std::string& e) { return has(e, "supply 12600"); })) << program.err();

        board.reset();  // the adapter is pulled out: the line hangs up
        std::filesystem::remove(link);
        ASSERT_TRUE(program.waitForErr([](const std::string& e) { return has(e, "result -2"); })) << program.err();
        board = std::make_unique<sim::Board>();  // plugged in again
        setSupply(*board, 131);
        std::filesystem::create_symlink(board->ptyPath(), link);
        expectBackWithin5s(program, *board);
        expectToldOfLossAndReturn(p, program);
        program.signal(SIGTERM);
        EXPECT_EQ(program.wait(10000), 0) << program.err();
    }
}

// korvaned on a link, as /dev/serial/by-id gives: the device goes and comes
// back under a link made anew; the daemon holds it again and its clients
// read again.
TEST_F(DaemonTest, TheDaemonHoldsADeviceMadeAgainAtItsPathAndItsClientsReadAgain) {
    const std::string link = dir + "/board-line";
    std::filesystem::create_symlink(board->ptyPath(), link);
    setSupply(*board, 126);
    daemon = std::make_unique<Child>(std::vector<std::string>{KORVANED_PATH, "--port", link, "--socket", socketPath});
    ASSERT_TRUE(daemon->waitForErr([](const std::string& e) { return has(e, "holding the line"); })) << daemon->err();
    Child program({KORVANE_BOARD_READER}, environment(socketPath));
    ASSERT_TRUE(program.waitForErr([](const std::string& e) { return has(e, "supply 12600"); })) << program.err();

    board.reset();
    std::filesystem::remove(link);
    ASSERT_TRUE(daemon->waitForErr([](const std::string& e) { return has(e, "lost the line"); })) << daemon->err();
    board = std::make_unique<sim::Board>();
    setSupply(*board, 131);
    std::filesystem::create_symlink(board->ptyPath(), link);
    expectBackWithin5s(program, *board);
    const std::string said = daemon->err();
    size_t held = 0;
    for (size_t at = said.find("holding the line"); at != std::string::npos; at = said.find("holding the line", at + 1))
        ++held;
    EXPECT_EQ(held, 2u) << said;
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait(10000), 0) << program.err();
}

// korvane watch through the daemon killed and started again: it says the
// board was lost and is back, in text and in JSON, goes on, and the next
// alarm comes.
TEST_F(DaemonTest, KorvaneWatchSaysWhenTheLineIsLostAndBackAndGoesOn) {
    if (tool::testing::toolPath().empty()) GTEST_SKIP() << "korvane is not built";
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "--json" : "text");
        startDaemon();
        std::vector<std::string> argv = {tool::testing::toolPath()};
        if (json) argv.push_back("--json");
        argv.push_back("watch");
        Child watch(argv, {{"KORVANE_PORT", socketPath}, {"KORVANE_TRACE", "off"}});
        ASSERT_TRUE(watch.waitForErr([](const std::string& e) { return has(e, "watching"); })) << watch.err();
        daemon->signal(SIGKILL);
        daemon->wait();
        const char* lost = json ? R"("event":"lost","message":"the line went away; the library connects again by itself")"
                                : "  board lost: the line went away; the library connects again by itself\n";
        ASSERT_TRUE(watch.waitForOut([&](const std::string& o) { return has(o, lost); })) << watch.out();
        startDaemon();
        const char* back = json ? R"("event":"restored")" : "  board back\n";
        ASSERT_TRUE(watch.waitForOut([&](const std::string& o) { return has(o, back); })) << watch.out();
        sim::raiseSystemAlarm(*board, 0x05);
        const char* alarm = json ? R"("event":"system-alarm")" : "system alarm 0x05";
        ASSERT_TRUE(watch.waitForOut([&](const std::string& o) { return has(o, alarm); })) << watch.out();
        watch.signal(SIGTERM);
        EXPECT_EQ(watch.wait(10000), 0) << watch.err();
        stopDaemon();
    }
}

// ---------------------------------------------------------------- a reused pseudo-terminal

// Exit codes of the scenario's process.
constexpr int kNothingWritten = 0;
constexpr int kNoPrivateDevpts = 77;

// A pseudo-terminal of the private instance at dir: its master, unlocked,
// and its number.
int openPty(const std::string& dir, int* number) {
    const int master = open((dir + "/ptmx").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    int unlock = 0;
    if (master < 0 || ioctl(master, TIOCSPTLCK, &unlock) != 0 || ioctl(master, TIOCGPTN, number) != 0) return -1;
    return master;
}

// Bytes that arrive at a master within ms (or the first ones, as soon as
// they come).
size_t bytesWithin(int master, int ms, bool first = false) {
    size_t total = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return total;
        pollfd pfd{master, POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
        uint8_t buffer[256];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) total += static_cast<size_t>(n);
        if (first && total > 0) return total;
    }
}

// In a process of its own, in a mount namespace with a pseudo-terminal
// instance of its own (numbers from 0, nobody else's): a program of the
// library, directly or through korvaned, on /dev/pts-like path N; the board
// ends; another program gets number N; nothing may reach it.
int reusedPtyScenario(bool throughDaemon) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return kNoPrivateDevpts;
    char pts[] = "/tmp/korvane-pts-XXXXXX";
    char work[] = "/tmp/korvane-reuse-XXXXXX";
    if (mkdtemp(pts) == nullptr || mkdtemp(work) == nullptr) return 1;
    if (mount("devpts", pts, "devpts", MS_NOSUID | MS_NOEXEC, "newinstance,ptmxmode=0666,mode=0620") != 0)
        return kNoPrivateDevpts;
    int number = -1;
    int board = openPty(pts, &number);
    if (board < 0) return kNoPrivateDevpts;
    const std::string line = std::string(pts) + "/" + std::to_string(number);
    const std::string socket = std::string(work) + "/board.sock";
    int result = 1;
    {
        std::unique_ptr<Child> daemon;
        if (throughDaemon) {
            daemon = std::make_unique<Child>(std::vector<std::string>{KORVANED_PATH, "--port", line, "--socket", socket});
            if (!daemon->waitForErr([](const std::string& e) { return has(e, "holding the line"); }))
                return std::fprintf(stderr, "korvaned did not take %s: %s\n", line.c_str(), daemon->err().c_str()), 1;
        }
        Child reader({KORVANE_BOARD_READER}, environment(throughDaemon ? socket : line));
        if (bytesWithin(board, 10000, true) == 0) return std::fprintf(stderr, "no request reached the board\n"), 1;
        close(board);  // the board ends; its number is free
        const bool noticed = throughDaemon
            ? daemon->waitForErr([](const std::string& e) { return has(e, "lost the line"); })
            : reader.waitForOut([](const std::string& o) { return has(o, "Line lost with error"); });
        if (!noticed) return std::fprintf(stderr, "the loss went unnoticed\n"), 1;
        // The kernel frees the number once it has let go of the old
        // terminal, a moment after the last close.
        int again = -1;
        int stranger = openPty(pts, &again);
        for (int round = 0; stranger >= 0 && again != number && round < 500; ++round) {
            close(stranger);
            usleep(10000);
            stranger = openPty(pts, &again);
        }
        if (stranger < 0 || again != number)
            return std::fprintf(stderr, "the number %d was not given out again (%d)\n", number, again), 1;
        // The library and the daemon look for their line once a second, the
        // reader asks ten times a second: three seconds give each several
        // chances to get it wrong.
        const size_t reached = bytesWithin(stranger, 3000);
        if (reached != kNothingWritten)
            std::fprintf(stderr, "%zu bytes reached the other program's terminal\n", reached);
        else if (throughDaemon && !has(daemon->err(), "it is not opened again"))
            std::fprintf(stderr, "korvaned did not say why it gave up the line: %s\n", daemon->err().c_str());
        else
            result = kNothingWritten;
        close(stranger);
    }
    umount2(pts, MNT_DETACH);
    rmdir(pts);
    std::filesystem::remove_all(work);
    return result;
}

TEST(ReusedPseudoTerminalTest, GetsNothingFromTheLibraryOrTheDaemon) {
    for (const bool throughDaemon : {false, true}) {
        SCOPED_TRACE(throughDaemon ? "through korvaned" : "the library directly");
        const pid_t pid = fork();
        if (pid == 0) _exit(reusedPtyScenario(throughDaemon));
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == kNoPrivateDevpts) GTEST_SKIP() << "no private pseudo-terminal instance here";
        EXPECT_EQ(WEXITSTATUS(status), kNothingWritten);
    }
}

}  // namespace
}  // namespace korvane::daemon::testing
