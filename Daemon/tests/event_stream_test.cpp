// The event stream through korvaned's socket: a client asks for the events
// after one it has, and gets them from the ring, or is told how many it
// missed; a bad request gets a refusal, and the frames clients go on.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "board/events.h"
#include "daemon_fixture.h"

namespace korvane::daemon::testing {
namespace {

using Clock = std::chrono::steady_clock;

// A connection that speaks the event stream: its lines, frames that came
// before the first FROM skipped.
class StreamClient {
public:
    explicit StreamClient(const std::string& path) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~StreamClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    void send(const std::string& text) {
        ASSERT_EQ(::send(fd_, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
    }
    // The next line without its "\n"; "" when none came in time or the
    // connection ended.
    std::string line(int timeoutMs = 3000) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (streaming_ && !pending_.empty() && static_cast<uint8_t>(pending_[0]) == 0xF1) {
                const size_t end = pending_.find('\xF2');
                if (end != std::string::npos) {
                    pending_.erase(0, end + 1);
                    continue;
                }
            } else if (const size_t end = pending_.find('\n'); end != std::string::npos) {
                std::string text = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                if (text.rfind("KORVANED ", 0) == 0) streaming_ = true;  // frames may follow until FROM
                if (text.rfind("FROM ", 0) == 0) streaming_ = false;
                return text;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd pfd{fd_, POLLIN, 0};
            if (left <= 0 || poll(&pfd, 1, static_cast<int>(left)) <= 0) return "";
            char bytes[4096];
            const ssize_t n = read(fd_, bytes, sizeof bytes);
            if (n <= 0) return "";
            pending_.append(bytes, static_cast<size_t>(n));
        }
    }
    // The next FROM line, from the greeting on.
    std::string from() {
        for (std::string text = line(); !text.empty(); text = line())
            if (text.rfind("FROM ", 0) == 0 || text.rfind("REFUSED ", 0) == 0) return text;
        return "";
    }
    int fd() const { return fd_; }
    // Ends a sender blocked on a full socket.
    void shutdownBoth() { shutdown(fd_, SHUT_RDWR); }
    bool closedByDaemon() {
        pollfd pfd{fd_, POLLIN, 0};
        char byte;
        while (poll(&pfd, 1, 5000) > 0) {
            if (read(fd_, &byte, 1) <= 0) return true;
        }
        return false;
    }

private:
    int fd_ = -1;
    std::string pending_;
    bool streaming_ = false;
};

// "FROM <epoch> <next> MISSED <n>" into its words.
struct From {
    std::string epoch;
    unsigned long long next = 0, missed = 0;
};
From parseFrom(const std::string& line) {
    From f;
    char epoch[40] = {};
    if (std::sscanf(line.c_str(), "FROM %39s %llu MISSED %llu", epoch, &f.next, &f.missed) == 3) f.epoch = epoch;
    return f;
}

// "EVENT 7 1767369600.123456 system-alarm 5" -> 7 and "system-alarm 5".
std::pair<unsigned long long, std::string> parseEvent(const std::string& line) {
    unsigned long long sequence = 0;
    int used = 0;
    if (std::sscanf(line.c_str(), "EVENT %llu %*[0-9.] %n", &sequence, &used) != 1 || used == 0) return {0, line};
    return {sequence, line.substr(static_cast<size_t>(used))};
}

void raiseAlarms(sim::Board& board, int first, int count) {
    for (int i = first; i < first + count; ++i) sim::raiseSystemAlarm(board, static_cast<uint8_t>(i));
}

TEST_F(DaemonTest, AStreamClientGetsTheEventsAfterItsOwnInOrderAndTheRingsGapCounted) {
    startDaemon({"--event-ring", "16"});
    StreamClient live(socketPath);
    live.send("EVENTS NEW\n");
    EXPECT_EQ(live.line(), "KORVANED 2 READY");
    const From first = parseFrom(live.from());
    ASSERT_EQ(first.epoch.size(), 32u);
    EXPECT_EQ(first.next, 1u);
    EXPECT_EQ(first.missed, 0u);

    // Every kind, each with its value, in the board's order.
    sim::raiseSystemAlarm(*board, 0x05);
    sim::raiseKey(*board, 0x81);
    sim::raiseKey(*board, 0x10);  // another key: no event of the callbacks'
    sim::raiseBattery(*board, 0x33);
    sim::raisePortChange(*board, 0x02);
    const bool pack = sim::raisePackAlarm(*board, 0x09);
    std::vector<std::string> expected = {"system-alarm 5", "sleep-key", "battery 51", "poe-port-change 2"};
    if (pack) expected.push_back("pack-alarm 9");
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const auto [sequence, what] = parseEvent(live.line());
        EXPECT_EQ(sequence, i + 1);
        EXPECT_EQ(what, expected[i]);
    }
    const unsigned long long kinds = expected.size();

    // 40 alarms: the ring of 16 holds the last 16.
    raiseAlarms(*board, 0, 40);
    for (int i = 0; i < 40; ++i) ASSERT_EQ(parseEvent(live.line()).first, kinds + 1 + i) << live.line();
    const unsigned long long newest = kinds + 40, oldest = newest - 15;

    const struct {
        const char* what;
        std::string request;
        unsigned long long next, missed;
    } rows[] = {
        {"after one the ring holds", "EVENTS SINCE " + first.epoch + " " + std::to_string(newest - 3), newest - 2, 0},
        {"older than the ring", "EVENTS SINCE " + first.epoch + " 3", oldest, oldest - 4},
        {"another epoch (the daemon restarted)", "EVENTS SINCE " + std::string(32, '0') + " 3", oldest, oldest - 1},
        {"all it holds", "EVENTS ALL", oldest, oldest - 1},
        {"only new ones", "EVENTS NEW", newest + 1, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        StreamClient late(socketPath);
        late.send(row.request + "\n");
        const From from = parseFrom(late.from());
        EXPECT_EQ(from.epoch, first.epoch);
        EXPECT_EQ(from.next, row.next);
        EXPECT_EQ(from.missed, row.missed);
        for (unsigned long long s = row.next; s <= newest; ++s) EXPECT_EQ(parseEvent(late.line()).first, s);
    }

    // A request at any time moves the stream: the last three again.
    live.send("EVENTS SINCE " + first.epoch + " " + std::to_string(newest - 3) + "\n");
    EXPECT_EQ(parseFrom(live.line()).next, newest - 2);
    for (unsigned long long s = newest - 2; s <= newest; ++s) EXPECT_EQ(parseEvent(live.line()).first, s);

    // A frames client beside the streams still gets the events as frames.
    RawClient frames(socketPath);
    ASSERT_EQ(frames.greeting(), "KORVANED 2 READY");
    sim::raiseBattery(*board, 0x44);
    EXPECT_EQ(frames.next(), (sim::Frame{0x0A, 0x04, 0x01, {0x44}}));
    EXPECT_EQ(parseEvent(live.line()), std::make_pair(newest + 1, std::string("battery 68")));
}

// A client that catches up on more events than its output holds at once
// gets them all, as fast as it reads, with no new event to push them on.
TEST_F(DaemonTest, AClientFarBehindCatchesUpOnTheWholeRing) {
    startDaemon({"--event-ring", "4096"});
    StreamClient live(socketPath);
    live.send("EVENTS NEW\n");
    ASSERT_FALSE(parseFrom(live.from()).epoch.empty());
    constexpr int kEvents = 2000;  // some 100 KiB of lines: six times the output's room
    raiseAlarms(*board, 0, kEvents);
    for (int i = 1; i <= kEvents; ++i) ASSERT_EQ(parseEvent(live.line()).first, static_cast<unsigned long long>(i));
    StreamClient late(socketPath);
    late.send("EVENTS ALL\n");
    EXPECT_EQ(parseFrom(late.from()).next, 1u);
    for (int i = 1; i <= kEvents; ++i) {
        const auto [sequence, what] = parseEvent(late.line());
        ASSERT_EQ(sequence, static_cast<unsigned long long>(i));
        ASSERT_EQ(what, "system-alarm " + std::to_string((i - 1) % 256));
    }
}

TEST_F(DaemonTest, ABadEventRequestIsRefusedInOneLineAndTheConnectionClosed) {
    startDaemon();
    StreamClient first(socketPath);
    first.send("EVENTS NEW\n");
    const From from = parseFrom(first.from());
    ASSERT_EQ(from.epoch.size(), 32u);
    const struct {
        const char* what;
        std::string bytes;
        const char* refusal;  // the start of its reason
    } rows[] = {
        {"unknown", "EVENTS LATER\n", "unknown request"},
        {"no epoch", "EVENTS SINCE 12\n", "the epoch is"},
        {"a number past 64 bits", "EVENTS SINCE " + from.epoch + " 99999999999999999999\n", "the sequence is"},
        {"a number never given", "EVENTS SINCE " + from.epoch + " 5\n", "no event 5 in this epoch"},
        {"an empty line", "EVENTS \n", "unknown request"},
        {"a huge line", "EVENTS SINCE " + std::string(100000, '7'), "a request is one line of at most 127 bytes"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        StreamClient client(socketPath);
        // Sent in a thread of its own: a huge line fills the socket once
        // the daemon has stopped reading it.
        std::thread sender([&] { (void)!::send(client.fd(), row.bytes.data(), row.bytes.size(), MSG_NOSIGNAL); });
        const std::string refusal = client.from();
        EXPECT_EQ(refusal.rfind(std::string("REFUSED ") + row.refusal, 0), 0u) << refusal;
        EXPECT_TRUE(client.closedByDaemon());
        client.shutdownBoth();
        sender.join();
    }
    // The daemon goes on, for the frames and for the streams.
    RawClient frames(socketPath);
    ASSERT_EQ(frames.greeting(), "KORVANED 2 READY");
    sim::raiseBattery(*board, 0x21);
    EXPECT_EQ(frames.next(), (sim::Frame{0x0A, 0x04, 0x01, {0x21}}));
    EXPECT_EQ(parseEvent(first.line()), std::make_pair(1ull, std::string("battery 33")));
    EXPECT_EQ(stopDaemon(), 0);
}

// The board's device goes and comes back: the frames clients are closed,
// the stream stays, and its numbers go on.
TEST_F(DaemonTest, TheEventStreamOutlivesALostLineAndItsNumbersGoOn) {
    const std::string link = dir + "/board-line";
    std::filesystem::create_symlink(board->ptyPath(), link);
    daemon = std::make_unique<tool::testing::Child>(
        std::vector<std::string>{KORVANED_PATH, "--port", link, "--socket", socketPath});
    const auto said = [&](const char* what) {
        return daemon->waitForErr([&](const std::string& e) { return e.find(what) != std::string::npos; });
    };
    ASSERT_TRUE(said("holding the line")) << daemon->err();
    StreamClient stream(socketPath);
    stream.send("EVENTS NEW\n");
    const From from = parseFrom(stream.from());
    sim::raiseBattery(*board, 1);
    EXPECT_EQ(parseEvent(stream.line()), std::make_pair(1ull, std::string("battery 1")));

    board.reset();
    std::filesystem::remove(link);
    ASSERT_TRUE(said("lost the line")) << daemon->err();
    board = std::make_unique<sim::Board>();
    std::filesystem::create_symlink(board->ptyPath(), link);
    ASSERT_TRUE(daemon->waitForErr([](const std::string& e) {
        const size_t first = e.find("holding the line");
        return first != std::string::npos && e.find("holding the line", first + 1) != std::string::npos;
    })) << daemon->err();
    sim::raiseBattery(*board, 2);
    EXPECT_EQ(parseEvent(stream.line()), std::make_pair(2ull, std::string("battery 2")));
    // Of the same run: asked again, the epoch is the same.
    StreamClient again(socketPath);
    again.send("EVENTS SINCE " + from.epoch + " 0\n");
    EXPECT_EQ(parseFrom(again.from()).epoch, from.epoch);
    EXPECT_EQ(parseEvent(again.line()).first, 1u);
}

}  // namespace
}  // namespace korvane::daemon::testing
