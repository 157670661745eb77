// The line through korvaned: the daemon's first line decides what Connect
// returns; after READY the socket carries the board's bytes both ways.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Korvane.h"
#include "platform/platform.h"
#include "platform/tests/scoped_env.h"
#include "testing/board_fixture.h"

namespace korvane::platform {
namespace {

using korvane::testing::ScopedEnv;

// A socket that answers each client with greeting (nothing when empty),
// then echoes what it gets until the client goes.
class FakeDaemon {
public:
    // The socket is listening before the thread starts and the constructor returns, so a client
    // can connect at once and wait in the backlog until serve accepts it.
    explicit FakeDaemon(std::string greeting) : greeting_(std::move(greeting)) {
        // mkdtemp fills in the X's in place, so the template must be a writable array; the fresh
        // directory keeps each socket path unique.
        char dir[] = "/tmp/korvane-fake-daemon-XXXXXX";
        dir_ = mkdtemp(dir);
        path_ = dir_ + "/board.sock";
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path_.c_str());
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 4);
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeDaemon() {
        // Shutting the listener down makes a blocked accept fail, which ends serve; closing waits
        // for the join so that the thread never uses a descriptor number that has been reused.
        shutdown(listener_, SHUT_RDWR);
        thread_.join();
        close(listener_);
        unlink(path_.c_str());
        rmdir(dir_.c_str());
    }
    const std::string& path() const { return path_; }

private:
    void serve() {
        // Clients are served one after another; a second one waits until serveOne closes the
        // first.
        for (int client; (client = accept(listener_, nullptr, nullptr)) >= 0;) serveOne(client);
    }
    void serveOne(int client) {
        if (!greeting_.empty()) (void)!write(client, greeting_.data(), greeting_.size());
        uint8_t bytes[256];
        for (;;) {
            pollfd pfd{client, POLLIN, 0};
            // Three silent seconds end the connection, which also bounds how long the destructor's
            // join can wait for a silent client that stays open.
            if (poll(&pfd, 1, 3000) <= 0) break;
            const ssize_t n = read(client, bytes, sizeof bytes);
            if (n <= 0 || write(client, bytes, static_cast<size_t>(n)) != n) break;
        }
        close(client);
    }
    std::string greeting_, dir_, path_;
    int listener_ = -1;
    std::thread thread_;
};

TEST(DaemonLineTest, ReadyGivesALineWhoseSettingsAreTheDaemonsAndWhoseBytesPassBothWays) {
    FakeDaemon daemon("KORVANED 1 READY\n");
    SerialPort* port = serialOpenPath(daemon.path().c_str());
    ASSERT_NE(port, nullptr) << lastError();
    LineSettings line;
    ASSERT_TRUE(serialGetSettings(port, line));
    // No settings were sent before this read: 115200 comes with the line itself.
    EXPECT_EQ(line.baudRate, 115200u);
    EXPECT_TRUE(serialSetSettings(port, line));
    EXPECT_TRUE(serialPurge(port));
    Timeouts timeouts;
    timeouts.readTotalConstant = 500;
    timeouts.writeTotalConstant = 500;
    ASSERT_TRUE(serialSetTimeouts(port, timeouts));
    const uint8_t request[] = {0xF1, 0x00, 0x02, 0x01, 0xAC, 0xF2};
    uint32_t written = 0;
    ASSERT_TRUE(serialWrite(port, request, sizeof request, &written));
    EXPECT_EQ(written, sizeof request);
    uint8_t echoed[16] = {};
    uint32_t got = 0, total = 0;
    // A stream may deliver the six echoed bytes in pieces, so reads add up in total; a read that
    // times out with got at 0 ends the loop, and the comparison then fails on length.
    while (total < sizeof request && serialRead(port, echoed + total, sizeof echoed - total, &got) && got > 0)
        total += got;
    EXPECT_EQ(std::string(echoed, echoed + total), std::string(request, request + sizeof request));
    serialClose(port);
}

// Each row: what the socket answers, and the error the open reports.
TEST(DaemonLineTest, AnythingButReadyIsAFailedOpenWithTheDaemonsReason) {
    const struct {
        const char* greeting;
        int error;
    } rows[] = {
        {"KORVANED 1 ERROR 16\n", 16},  // the line is held by another program
        {"KORVANED 1 ERROR 87\n", 87},  // too many clients
        {"KORVANED 1 ERROR x\n", EPROTO},
        {"SSH-2.0-something\n", EPROTO},  // another service listens there
        {"", ETIMEDOUT},                  // nothing at all
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.greeting);
        // A new daemon per row gives each greeting its own socket; it is destroyed at the end of
        // the row, after the open has failed.
        FakeDaemon daemon(row.greeting);
        EXPECT_EQ(serialOpenPath(daemon.path().c_str()), nullptr);
        EXPECT_EQ(lastError(), row.error);
    }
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

}  // namespace
}  // namespace korvane::platform
