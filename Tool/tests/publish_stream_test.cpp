// The publisher's client of korvaned's event stream, against a socket that
// plays the daemon: what it asks, what it takes from the lines, and what it
// skips.
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "publish_stream.h"

namespace korvane::tool {
namespace {

const std::string kEpoch(32, 'e');

TEST(StreamLineTest, OnlyWholeEventLinesAreEvents) {
    const struct {
        const char* line;
        bool ok;
        uint64_t sequence;
        const char* kind;
        int value;
    } rows[] = {
        {"EVENT 7 1767369600.123456 system-alarm 5", true, 7, "system-alarm", 5},
        {"EVENT 8 1767369600.000001 sleep-key", true, 8, "sleep-key", -1},
        {"EVENT 9 1767369600.5 battery 3", false, 0, "", 0},            // the micros are six digits
        {"EVENT 0 1767369600.123456 battery 3", false, 0, "", 0},       // numbers start at 1
        {"EVENT 9 1767369600.123456 coffee 3", false, 0, "", 0},        // no such kind
        {"EVENT 9 1767369600.123456 battery 300", false, 0, "", 0},     // a value is a byte
        {"EVENT 9 1767369600.123456", false, 0, "", 0},
        {"FROM " "x 1 MISSED 0", false, 0, "", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        StreamEvent e;
        ASSERT_EQ(parseEventLine(row.line, &e), row.ok);
        if (!row.ok) continue;
        EXPECT_EQ(e.position.sequence, row.sequence);
        EXPECT_EQ(e.kind, row.kind);
        EXPECT_EQ(e.value, row.value);
        const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(e.time.time_since_epoch()).count();
        EXPECT_EQ(micros % 1000000, row.value == 5 ? 123456 : 1);
        EXPECT_EQ(micros / 1000000, 1767369600);
    }
}

// A listening socket that plays korvaned for one connection.
class FakeDaemon {
public:
    FakeDaemon() {
        char name[] = "/tmp/korvane-stream-XXXXXX";
        dir_ = mkdtemp(name);
        path_ = dir_ + "/board.sock";
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        EXPECT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(listener_, 4), 0);
    }
    ~FakeDaemon() {
        if (client_ >= 0) close(client_);
        close(listener_);
        std::filesystem::remove_all(dir_);
    }
    const std::string& path() const { return path_; }
    // Accepts the client (after its service made the connection) and reads its request line.
    std::string accept() {
        if (client_ >= 0) close(client_);
        client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        std::string line;
        char c = 0;
        while (read(client_, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }
    void send(const std::string& bytes) {
        ASSERT_EQ(::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    void hangUp() {
        close(client_);
        client_ = -1;
    }

private:
    std::string dir_, path_;
    int listener_ = -1, client_ = -1;
};

// Services the client until it has count events, or a second has passed.
std::deque<StreamEvent> serviceFor(DaemonEvents& events, size_t count) {
    std::deque<StreamEvent> got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (got.size() < count && std::chrono::steady_clock::now() < end) {
        pollfd pfd{events.socket(), POLLIN, 0};
        poll(&pfd, events.socket() >= 0 ? 1 : 0, 20);
        events.service((pfd.revents & POLLIN) != 0, events.socket() >= 0);
        for (StreamEvent& e : events.take()) got.push_back(std::move(e));
    }
    return got;
}

TEST(DaemonEventsTest, AsksAfterItsLastEventSkipsEarlierFramesAndCountsTheGaps) {
    FakeDaemon daemon;
    DaemonEvents events(daemon.path(), {kEpoch, 41});
    events.service(false, true);  // connects and sends its request
    ASSERT_GE(events.socket(), 0);
    EXPECT_EQ(daemon.accept(), "EVENTS SINCE " + kEpoch + " 41");
    // A frame sent before the daemon read the request, with a "\n" (0x0A) in it.
    daemon.send("KORVANED 2 READY\n\xF1\x0A\x04\x01\x0A\x55\xF2");
    daemon.send("FROM " + kEpoch + " 45 MISSED 3\n");
    daemon.send("EVENT 45 1767369600.000001 battery 10\nMISSED 2\nEVENT 48 1767369600.000002 sleep-key\n");
    std::deque<StreamEvent> got = serviceFor(events, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].position.epoch, kEpoch);
    EXPECT_EQ(got[0].position.sequence, 45u);
    EXPECT_EQ(got[0].missedBefore, 3u);
    EXPECT_EQ(got[0].kind, "battery");
    EXPECT_EQ(got[0].value, 10);
    EXPECT_EQ(got[1].position.sequence, 48u);
    EXPECT_EQ(got[1].missedBefore, 2u);

    // Lost: after a pause, asked again after the last one taken.
    daemon.hangUp();
    for (int i = 0; i < 100 && events.socket() >= 0; ++i) {
        events.service(true, false);
        usleep(10000);
    }
    EXPECT_EQ(events.socket(), -1);
    EXPECT_FALSE(events.takeWarnings().empty());
    const auto lost = std::chrono::steady_clock::now();
    while (events.socket() < 0 && std::chrono::steady_clock::now() - lost < std::chrono::seconds(3)) {
        events.service(false, false);
        usleep(10000);
    }
    EXPECT_GE(std::chrono::steady_clock::now() - lost, std::chrono::milliseconds(900)) << "not at once";
    ASSERT_GE(events.socket(), 0);
    EXPECT_EQ(daemon.accept(), "EVENTS SINCE " + kEpoch + " 48");
    // A new run of the daemon, with its frames before the answer again.
    const std::string epoch(32, 'f');
    daemon.send("KORVANED 2 READY\n\xF1\x0A\x04\x01\x0A\x55\xF2" "FROM " + epoch + " 1 MISSED 0\n");
    daemon.send("EVENT 1 1767369600.000003 poe-port-change 2\n");
    got = serviceFor(events, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].position.epoch, epoch);
    EXPECT_EQ(got[0].position.sequence, 1u);
    EXPECT_EQ(got[0].missedBefore, 0u);
}

TEST(DaemonEventsTest, ANewQueueAsksForAllTheRingHoldsAndAnOldDaemonIsLeftToTheCallbacks) {
    FakeDaemon daemon;
    DaemonEvents events(daemon.path(), {});
    events.service(false, true);
    EXPECT_EQ(daemon.accept(), "EVENTS ALL");
    daemon.send("KORVANED 1 READY\n");
    serviceFor(events, 1);
    EXPECT_TRUE(events.oldDaemon());
    EXPECT_EQ(events.socket(), -1);
}

}  // namespace
}  // namespace korvane::tool
