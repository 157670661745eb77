// The control socket in-process, with an idle limit short enough to wait
// for: sessions that send nothing, or take none of their answers, end and
// give their slot to the next client.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "tests/support/sim_process.h"
#include "tool/control_socket.h"
#include "tool/frame_log.h"
#include "tool/session.h"

namespace korvane::sim::tool {
namespace {

using namespace std::chrono_literals;

constexpr auto kIdleLimit = 1000ms;  // long enough for 9 connections on a busy machine
constexpr int kSessions = 8;  // what the board serves at once

// What the peer sends until it closes (or nothing more comes for timeoutMs).
std::string readToEnd(int fd, int timeoutMs = 5000) {
    std::string text;
    char buffer[4096];
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, timeoutMs) <= 0) return text + "<no end>";
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return text;
        text.append(buffer, static_cast<size_t>(n));
    }
}

bool sendText(int fd, const std::string& text) {
    return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

class ControlSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(server.start(socketPath, &why)) << why;
    }

    int connectClient() {
        const int fd = connectControl(socketPath);
        EXPECT_GE(fd, 0) << socketPath;
        return fd;
    }

    const testing::TempFile dir{""};
    const std::string socketPath = dir.path() + ".sock";
    std::FILE* logFile = std::tmpfile();
    Output log{logFile};
    Board board;
    FrameLog frames{log, true};
    Stopper stopper;
    ControlServer server{board, frames, stopper, log, [] {}, kIdleLimit};

    void TearDown() override {
        server.stop();
        std::fclose(logFile);
    }
};

TEST_F(ControlSocketTest, SilentSessionsEndAndFreeTheirSlots) {
    std::vector<int> silent;
    for (int i = 0; i < kSessions; ++i) silent.push_back(connectClient());
    // Every slot is taken: one more is turned away.
    const int extra = connectClient();
    EXPECT_EQ(readToEnd(extra), "error: too many control sessions at once (at most 8)\n");
    close(extra);

    for (const int fd : silent) {
        EXPECT_EQ(readToEnd(fd), "error: no command for 1 s: session ended\n");
        close(fd);
    }
    // A session that talks is not ended, however long it takes in all.
    const int talking = connectClient();
    for (int i = 0; i < 4; ++i) {
        std::this_thread::sleep_for(kIdleLimit / 2);
        ASSERT_TRUE(sendText(talking, "ignition off\n"));
    }
    ASSERT_TRUE(sendText(talking, "show\n"));
    shutdown(talking, SHUT_WR);
    const std::string answers = readToEnd(talking);
    close(talking);
    EXPECT_EQ(answers.rfind("ok: ignition off\nok: ignition off\nok: ignition off\nok: ignition off\nok: ignition off;",
                            0),
              0u)
        << answers;
}

// The client sends commands and takes none of the answers: the board stops
// reading its commands once the socket is full, ends the session after the
// limit, and serves the others meanwhile.
TEST_F(ControlSocketTest, ClientThatTakesNoAnswersIsEnded) {
    const int deaf = connectClient();
    int buffer = 4096;
    setsockopt(deaf, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    std::string commands;
    for (int i = 0; i < 200000; ++i) commands += "show\n";  // 1 MB, more than any socket buffer
    size_t sent = 0;
    for (;;) {
        pollfd room{deaf, POLLOUT, 0};
        if (poll(&room, 1, 200) <= 0) break;  // the board has stopped taking commands
        const ssize_t n = send(deaf, commands.data() + sent, commands.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
        if (sent == commands.size()) break;
    }
    EXPECT_LT(sent, commands.size()) << "the board read every command without its answers going out";

    const int other = connectClient();
    ASSERT_TRUE(sendText(other, "ignition off\n"));
    shutdown(other, SHUT_WR);
    EXPECT_EQ(readToEnd(other), "ok: ignition off\n");
    close(other);

    // After the limit the board has closed the session: the deaf client,
    // reading at last, finds an end after what had gone out.
    std::this_thread::sleep_for(kIdleLimit * 3);
    EXPECT_EQ(readToEnd(deaf).find("<no end>"), std::string::npos);
    close(deaf);
}

}  // namespace
}  // namespace korvane::sim::tool
