// The line through korvaned: the daemon's first line decides what Connect
// returns; after READY the socket carries the board's bytes both ways.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Korvane.h"
#include "platform/platform.h"
#include "platform/posix/daemon_line.h"
#include "platform/tests/scoped_env.h"
#include "testing/board_fixture.h"

namespace korvane::platform {
namespace {

using korvane::testing::ScopedEnv;
using posix::DaemonAnswer;
using posix::DaemonLine;

// The line the library gets at path, with its usual time-outs; null with
// lastError() set when it gets none.
std::unique_ptr<link::Line> openService(const std::string& path) {
    Timeouts timeouts;
    timeouts.readTotalConstant = 500;
    timeouts.writeTotalConstant = 500;
    link::Line* line = nullptr;
    const ServiceRoute route = serviceOpen(path.c_str(), /*isPath=*/true, timeouts, &line);
    EXPECT_NE(route, ServiceRoute::NotThere) << path;
    EXPECT_EQ(route == ServiceRoute::Open, line != nullptr);
    return std::unique_ptr<link::Line>(line);
}

// A socket that answers each client with greeting (nothing when empty),
// then echoes what it gets until the client goes; or, with hangUp, closes
// the connection right after the greeting, as a daemon that is stopped.
class FakeDaemon {
public:
    // At path, or in a directory of its own when path is empty.
    explicit FakeDaemon(std::string greeting, bool hangUp = false, std::string path = "")
        : greeting_(std::move(greeting)), hangUp_(hangUp) {
        if (path.empty()) {
            char dir[] = "/tmp/korvane-fake-daemon-XXXXXX";
            dir_ = mkdtemp(dir);
            path_ = dir_ + "/board.sock";
        } else {
            path_ = std::move(path);
        }
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 4);
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeDaemon() {
        shutdown(listener_, SHUT_RDWR);
        thread_.join();
        close(listener_);
        unlink(path_.c_str());
        if (!dir_.empty()) rmdir(dir_.c_str());
    }
    const std::string& path() const { return path_; }

private:
    void serve() {
        for (int client; (client = accept(listener_, nullptr, nullptr)) >= 0;) serveOne(client);
    }
    void serveOne(int client) {
        if (!greeting_.empty()) (void)!write(client, greeting_.data(), greeting_.size());
        if (hangUp_) {
            close(client);
            return;
        }
        uint8_t bytes[256];
        for (;;) {
            pollfd pfd{client, POLLIN, 0};
            if (poll(&pfd, 1, 3000) <= 0) break;
            const ssize_t n = read(client, bytes, sizeof bytes);
            if (n <= 0 || write(client, bytes, static_cast<size_t>(n)) != n) break;
        }
        close(client);
    }
    std::string greeting_, dir_, path_;
    bool hangUp_;
    int listener_ = -1;
    std::thread thread_;
};

// Both versions of the greeting: the frames pass alike.
TEST(DaemonLineTest, ReadyGivesALineWhoseBytesPassBothWays) {
    for (const char* greeting : {"KORVANED 1 READY\n", "KORVANED 2 READY\n"}) {
    SCOPED_TRACE(greeting);
    FakeDaemon daemon(greeting);
    const std::unique_ptr<link::Line> line = openService(daemon.path());
    ASSERT_NE(line, nullptr) << lastError();
    const uint8_t request[] = {0xF1, 0x00, 0x02, 0x01, 0xAC, 0xF2};
    uint32_t written = 0;
    ASSERT_TRUE(line->write(request, sizeof request, &written));
    EXPECT_EQ(written, sizeof request);
    uint8_t echoed[16] = {};
    uint32_t got = 0, total = 0;
    while (total < sizeof request && line->read(echoed + total, sizeof echoed - total, &got) && got > 0)
        total += got;
    EXPECT_EQ(std::string(echoed, echoed + total), std::string(request, request + sizeof request));
    line->close();
    }
}

// Each row: what the socket answers, and the error the open reports.
TEST(DaemonLineTest, AnythingButReadyIsAFailedOpenWithTheDaemonsReason) {
    const struct {
        const char* greeting;
        int error;
    } rows[] = {
        {"KORVANED 1 ERROR 16\n", 16},  // the line is held by another program
        {"KORVANED 1 ERROR 87\n", 87},  // too many clients
        {"KORVANED 2 ERROR 16\n", 16},
        {"KORVANED 1 ERROR x\n", EPROTO},
        {"KORVANED 0 READY\n", EPROTO},
        {"KORVANED 2 READY NOW\n", EPROTO},
        {"KORVANED x READY\n", EPROTO},
        {"SSH-2.0-something\n", EPROTO},  // another service listens there
        {"", ETIMEDOUT},                  // nothing at all
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.greeting);
        FakeDaemon daemon(row.greeting);
        int fd = -1, error = 0;
        EXPECT_NE(posix::connectDaemon(daemon.path().c_str(), 300, &fd, &error), DaemonAnswer::Ready);
        EXPECT_EQ(fd, -1);
        EXPECT_EQ(error, row.error);
    }
}

// A port path, or KORVANE_PORT naming one, is no daemon's: the serial port
// is opened there instead.
TEST(DaemonLineTest, OnlyASocketLeadsToTheDaemon) {
    FakeDaemon daemon("KORVANED 1 READY\n");
    Timeouts timeouts;
    link::Line* line = nullptr;
    for (const char* path : {"/dev/null", "/nonexistent/ttyUSB0", "/tmp"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(serviceOpen(path, true, timeouts, &line), ServiceRoute::NotThere);
        ScopedEnv port("KORVANE_PORT", path);
        EXPECT_EQ(serviceOpen("COM6", false, timeouts, &line), ServiceRoute::NotThere);
    }
    ScopedEnv port("KORVANE_PORT", daemon.path());
    EXPECT_EQ(serviceOpen("COM5", false, timeouts, &line), ServiceRoute::NotThere);
    ASSERT_EQ(serviceOpen("\\\\.\\COM6", false, timeouts, &line), ServiceRoute::Open);
    delete line;
}

// A socket whose daemon is gone (killed, its socket left behind) is waited
// for, not gone around: the daemon that binds it again within the wait is
// the one the program gets. One that stays away is a clear refusal, after a
// bounded wait.
TEST(DaemonLineTest, ASocketNobodyAnswersIsAwaitedForABoundedTime) {
    char dir[] = "/tmp/korvane-stale-daemon-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/board.sock";
    {
        // Bound, then closed: the file stays, as a SIGKILLed daemon leaves it.
        const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        close(s);
    }
    const uint64_t start = nowUs();
    int fd = -1, error = 0;
    EXPECT_EQ(posix::awaitDaemon(path.c_str(), &fd, &error), DaemonAnswer::Nobody);
    EXPECT_EQ(error, ECONNREFUSED);
    EXPECT_GE(nowUs() - start, uint64_t{posix::kDaemonWaitMs - 200} * 1000u);

    // The daemon comes back while a program waits for it.
    std::optional<FakeDaemon> back;
    std::thread restart([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        unlink(path.c_str());
        back.emplace("KORVANED 1 READY\n", false, path);
    });
    EXPECT_EQ(posix::awaitDaemon(path.c_str(), &fd, &error), DaemonAnswer::Ready) << error;
    restart.join();
    if (fd >= 0) close(fd);
    back.reset();
    rmdir(dir);
}

TEST(DaemonLineTest, ConnectThroughABusyDaemonFailsWithItsReasonInTheTrace) {
    FakeDaemon daemon("KORVANED 1 ERROR 16\n");
    // KORVANE_PORT leads Connect to the daemon's socket, so the 16 of the greeting must come out
    // in the printed trace.
    ScopedEnv port("KORVANE_PORT", daemon.path());
    korvane::testing::StdoutCapture capture;
    EXPECT_EQ(Connect(), -1);
    EXPECT_EQ(capture.text(), "CreateFile failed with error 16.\n");
    Disconnect();
}

// A write after the daemon went away fails (EPIPE) like one to a vanished
// line; it must not raise SIGPIPE, which would end the host program.
TEST(DaemonLineTest, AWriteAfterTheDaemonWentAwayFailsWithoutSigpipe) {
    FakeDaemon daemon("KORVANED 1 READY\n", /*hangUp=*/true);
    const std::unique_ptr<link::Line> line = openService(daemon.path());
    ASSERT_NE(line, nullptr) << lastError();
    const uint8_t request[] = {0xF1, 0x00, 0x02, 0x01, 0xAC, 0xF2};
    uint32_t written = 0;
    // The first write after the peer closed may still be taken by the
    // kernel; the next ones fail.
    bool failed = false;
    for (int i = 0; i < 10 && !failed; ++i) {
        failed = !line->write(request, sizeof request, &written);
        if (!failed) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(failed);
    EXPECT_EQ(lastError(), EPIPE);
    line->close();
}

// A line whose daemon went away lets go of the connection and connects to the
// same socket again, one try a call: the receive thread keeps its own waits
// between tries, and a Disconnect cuts the wait before the next one short.
TEST(DaemonLineTest, ALineWhoseDaemonWentAwayConnectsAgainToTheSameSocket) {
    char dir[] = "/tmp/korvane-daemon-return-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/board.sock";
    const uint8_t request[] = {0xF1, 0x00, 0x02, 0x01, 0xAC, 0xF2};
    uint32_t written = 0;
    std::unique_ptr<link::Line> line;
    {
        FakeDaemon stopped("KORVANED 1 READY\n", /*hangUp=*/true, path);
        line = openService(path);
        ASSERT_NE(line, nullptr) << lastError();
        // The hang-up is input for the read, which then fails.
        bool input = false;
        for (int i = 0; i < 200 && !input; ++i) input = line->waitInput(20);
        ASSERT_TRUE(input);
        uint8_t byte = 0;
        uint32_t got = 0;
        EXPECT_FALSE(line->read(&byte, 1, &got));
        line->drop();
    }
    EXPECT_FALSE(line->write(request, sizeof request, &written));

    EXPECT_FALSE(line->reopen(0));  // nobody listens
    EXPECT_EQ(lastError(), ECONNREFUSED);
    {
        FakeDaemon lineless("KORVANED 1 ERROR 16\n", /*hangUp=*/false, path);
        EXPECT_FALSE(line->reopen(0));
        EXPECT_EQ(lastError(), 16);
    }
    {
        FakeDaemon back("KORVANED 1 READY\n", /*hangUp=*/false, path);
        ASSERT_TRUE(line->reopen(0)) << lastError();
        ASSERT_TRUE(line->write(request, sizeof request, &written));
        uint8_t echoed[16] = {};
        uint32_t got = 0, total = 0;
        while (total < sizeof request && line->read(echoed + total, sizeof echoed - total, &got) && got > 0)
            total += got;
        EXPECT_EQ(std::string(echoed, echoed + total), std::string(request, request + sizeof request));
        EXPECT_FALSE(line->waitInput(20));  // back, and quiet: the old hang-up is forgotten

        line->cancelWaits();
        EXPECT_FALSE(line->reopen(60000));
        EXPECT_EQ(lastError(), ECANCELED);
        line->close();
    }
    rmdir(dir);
}

}  // namespace
}  // namespace korvane::platform
