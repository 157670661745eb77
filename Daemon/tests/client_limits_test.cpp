// What one client can do to the others through korvaned: requests the
// board never answers, silent or half-sent connections, many connections of
// one user, a flood of connections in the log, acknowledgements mixed with
// garbage.
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

#include "board/events.h"
#include "daemon_fixture.h"

namespace korvane::daemon::testing {
namespace {

using sim::Frame;

const char* kReady = "KORVANED 2 READY";

// Requests of items the board has, with data no export sends: the board
// answers none of them.
const std::vector<Frame> kNeverAnswered = {
    {0x0B, 0x02, 0x0C, {9}},     // PoE port 9
    {0x0B, 0x02, 0x0C, {0}},     // PoE port 0
    {0x00, 0x02, 0x01, {0x00}},  // a get carrying a data byte
    {0x0B, 0x02, 0x0C, {}},      // the port left out
};

// Requests the board never answers, sent by one client beside a checker
// that reads port 1: the daemon refuses each as it comes, so none waits for
// the line or goes on it, and the checker reads right values throughout.
// What the daemon did with them is what it counts for the client (its log
// line when the client leaves), not a rate, which follows the machine's load.
TEST_F(DaemonTest, NeverAnsweredRequestsBesideACheckerNeverReachTheLine) {
    setDraw(1, 11);
    startDaemon();
    RawClient checker(socketPath), junk(socketPath);
    ASSERT_EQ(checker.greeting(), kReady);
    ASSERT_EQ(junk.greeting(), kReady);
    constexpr int kBursts = 8;
    std::atomic<int> bursts{0};
    std::thread sender([&] {
        for (int i = 0; i < kBursts; ++i) {
            for (const Frame& frame : kNeverAnswered) junk.send(frame);
            ++bursts;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    // At least one read after each burst, all of them answered rightly.
    int reads = 0, wrong = 0;
    for (int seen = 0; seen < kBursts; ++reads) {
        seen = bursts;
        checker.send({0x0B, 0x02, 0x0C, {1}});
        if (checker.next() != Frame{0x0B, 0x02, 0x0C, {11}}) ++wrong;
    }
    sender.join();
    EXPECT_EQ(wrong, 0) << "of " << reads << " reads";
    EXPECT_EQ(junk.next(200), std::nullopt);

    junk.close();
    const std::string counts = "0 requests, " + std::to_string(kBursts * kNeverAnswered.size()) +
                               " refused frames, 0 expired";
    EXPECT_TRUE(daemon->waitForErr([&](const std::string& e) { return e.find(counts) != std::string::npos; }))
        << "no line with \"" << counts << "\" in\n" << daemon->err();
    for (const Frame& frame : board->received()) ASSERT_EQ(frame, (Frame{0x0B, 0x02, 0x0C, {1}}));
}

// A frame begun and left unfinished, and a client that neither sends nor
// reads (its greeting stays unread), are closed; a client that only listens
// for events stays however long it is silent.
TEST_F(DaemonTest, HalfSentAndIdleConnectionsAreClosedAndAListenerStays) {
    startDaemon({"--idle-timeout", "1"});
    RawClient half(socketPath), idle(socketPath), listener(socketPath);
    ASSERT_EQ(half.greeting(), kReady);
    ASSERT_EQ(listener.greeting(), kReady);
    half.sendBytes({0xF1, 0x0B, 0x02});
    EXPECT_TRUE(daemon->waitForErr(
        [](const std::string& e) { return e.find("it left a frame unfinished for 2 s") != std::string::npos; }, 5000))
        << daemon->err();
    EXPECT_TRUE(daemon->waitForErr(
        [](const std::string& e) { return e.find("it neither sent nor read anything") != std::string::npos; }, 5000))
        << daemon->err();
    EXPECT_TRUE(half.closedByDaemon());
    EXPECT_TRUE(idle.closedByDaemon());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // past the idle time-out once more
    sim::raiseKey(*board, 0x01);
    EXPECT_EQ(listener.next(), (Frame{0x00, 0x04, 0x01, {0x01}}));
    listener.send({0x0B, 0x02, 0x0C, {1}});
    EXPECT_NE(listener.next(), std::nullopt);
}

// Run in a child as another user of the line's group: true when the daemon
// let it in.
bool otherUserGetsIn(const std::string& path) {
    const group* dialout = getgrnam("dialout");
    if (dialout == nullptr) return false;
    const pid_t pid = fork();
    if (pid == 0) {
        setgroups(0, nullptr);
        if (setgid(dialout->gr_gid) != 0 || setuid(65534) != 0) _exit(3);
        RawClient client(path);
        _exit(client.connected() && client.greeting() == "KORVANED 2 READY" ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(DaemonTest, OneUserTakesAQuarterOfThePlacesAndLeavesTheRestToOthers) {
    chmod(dir.c_str(), 0755);
    startDaemon({"--max-clients", "8"});
    std::vector<std::unique_ptr<RawClient>> mine;
    for (int i = 0; i < 2; ++i) {
        mine.push_back(std::make_unique<RawClient>(socketPath));
        ASSERT_EQ(mine.back()->greeting(), kReady) << "client " << i + 1;
    }
    RawClient third(socketPath);
    EXPECT_EQ(third.greeting(), "KORVANED 2 ERROR 87");
    EXPECT_TRUE(daemon->waitForErr(
        [](const std::string& e) { return e.find("2 clients of this user already") != std::string::npos; }))
        << daemon->err();
    mine.front()->close();
    bool again = false;
    for (int attempt = 0; attempt < 50 && !again; ++attempt) {
        RawClient next(socketPath);
        again = next.greeting() == kReady;
        if (!again) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(again) << "no place of this user came free when one of its clients left";
    if (geteuid() != 0 || getgrnam("dialout") == nullptr)
        GTEST_SKIP() << "needs root and the group dialout to become another user of the line";
    EXPECT_TRUE(otherUserGetsIn(socketPath));
}

// The number in each "N more like this" line of the log, summed, plus the
// lines themselves.
struct LogCount {
    unsigned lines = 0;
    unsigned long held = 0;
};
LogCount countInLog(const std::string& log, const std::string& line, const std::string& kind) {
    LogCount count;
    // Lines "client <number><line>...".
    std::istringstream lines(log);
    for (std::string text; std::getline(lines, text);) {
        unsigned number = 0;
        int end = 0;
        if (std::sscanf(text.c_str(), "client %u%n", &number, &end) == 1 && text.compare(end, line.size(), line) == 0)
            ++count.lines;
    }
    const std::string summary = kind + ": ";
    for (size_t at = log.find(summary); at != std::string::npos; at = log.find(summary, at + 1)) {
        unsigned long n = 0;
        if (std::sscanf(log.c_str() + at + summary.size(), "%lu more like this", &n) == 1) count.held += n;
    }
    return count;
}

TEST_F(DaemonTest, AFloodOfConnectionsCostsTheLogAFewLinesAndTheirCount) {
    startDaemon();
    constexpr unsigned kConnections = 300;
    for (unsigned i = 0; i < kConnections; ++i) {
        RawClient client(socketPath);
        ASSERT_EQ(client.greeting(), kReady);
    }
    ASSERT_EQ(stopDaemon(), 0);
    const std::string log = daemon->err();
    const LogCount connected = countInLog(log, " connected: ", "clients connected");
    const LogCount disconnected = countInLog(log, " disconnected: ", "clients disconnected");
    EXPECT_EQ(connected.lines + connected.held, kConnections) << log;
    EXPECT_EQ(disconnected.lines + disconnected.held, kConnections) << log;
    EXPECT_LE(connected.lines, kConnections / 4) << log;
    EXPECT_LE(disconnected.lines, kConnections / 4) << log;
}

// Acknowledgements of port changes the client was sent cost it nothing;
// acknowledgements of none are garbage like any other, and do not make up
// for the garbage around them.
TEST_F(DaemonTest, AcknowledgementsNeitherResetNorCountAsGarbage) {
    startDaemon();
    RawClient mixer(socketPath), listener(socketPath);
    ASSERT_EQ(mixer.greeting(), kReady);
    ASSERT_EQ(listener.greeting(), kReady);
    const std::vector<uint8_t> ack = sim::encode({0x0B, 0x04, 0x01, {0x01}});
    // 700 acknowledgements: more bytes than the garbage limit.
    constexpr int kPortChanges = 700;
    ASSERT_GT(kPortChanges * ack.size(), 4096u);
    for (int i = 0; i < kPortChanges; ++i) {
        sim::raisePortChange(*board, 0x01);
        ASSERT_EQ(listener.next(), (Frame{0x0B, 0x04, 0x01, {0x01}})) << "port change " << i;
        listener.sendBytes(ack);
        ASSERT_EQ(mixer.next(), (Frame{0x0B, 0x04, 0x01, {0x01}}));
    }
    // The mixer may acknowledge the port changes too, but mixes garbage in.
    std::vector<uint8_t> mixed(100 + ack.size(), 0x55);
    std::copy(ack.begin(), ack.end(), mixed.begin() + 100);
    // Sent until the daemon has closed the connection (the send fails then).
    for (int i = 0; i < 60; ++i)
        if (::send(mixer.fd(), mixed.data(), mixed.size(), MSG_NOSIGNAL) < 0) break;
    EXPECT_TRUE(mixer.closedByDaemon());
    EXPECT_TRUE(daemon->waitForErr(
        [](const std::string& e) { return e.find("4096 bytes without a request") != std::string::npos; }));
    setDraw(2, 22);
    listener.send({0x0B, 0x02, 0x0C, {2}});
    EXPECT_EQ(listener.next(), (Frame{0x0B, 0x02, 0x0C, {22}}));
}

}  // namespace
}  // namespace korvane::daemon::testing
