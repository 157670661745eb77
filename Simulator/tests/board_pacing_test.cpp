// --baud: the board paces what it sends like an 8N1 line, ten bit times a
// byte, so the host's timing can be judged against the real wire.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "board/board.h"

namespace korvane::sim {
namespace {

// Reads count bytes from fd; returns when all came or after timeoutMs.
size_t readBytes(int fd, size_t count, int timeoutMs) {
    size_t got = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (got < count && std::chrono::steady_clock::now() < deadline) {
        pollfd in{fd, POLLIN, 0};
        if (poll(&in, 1, 100) <= 0) continue;
        char buffer[512];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) got += static_cast<size_t>(n);
    }
    return got;
}

TEST(BoardPacing, BytesTakeTenBitTimesEach) {
    struct Case {
        uint32_t baud;
        size_t bytes;
    };
    for (const Case c : {Case{115200, 400}, Case{9600, 60}}) {
        SCOPED_TRACE(c.baud);
        Board board;
        board.setBaud(c.baud);
        const int host = open(board.ptyPath().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(host, 0);
        termios raw;
        ASSERT_EQ(tcgetattr(host, &raw), 0);
        cfmakeraw(&raw);
        ASSERT_EQ(tcsetattr(host, TCSANOW, &raw), 0);

        const auto start = std::chrono::steady_clock::now();
        board.sendRaw(std::vector<uint8_t>(c.bytes, 0x55));
        ASSERT_EQ(readBytes(host, c.bytes, 20'000), c.bytes);
        const double elapsedUs =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        // The last byte cannot leave before the bit times of those ahead of
        // it; a busy machine only makes it later.
        const double lineUs = double(c.bytes - 1) * 10e6 / c.baud;
        EXPECT_GE(elapsedUs, lineUs * 0.999);
        EXPECT_LT(elapsedUs, lineUs + 5e6) << "far slower than the line";
        close(host);
    }
}

TEST(BoardPacing, HostThatStopsReadingDoesNotStallTheBoard) {
    Board board;
    // Nobody reads the line: the pty's buffer fills, and the rest is lost
    // as on a real line, while the board goes on receiving and answering.
    board.sendRaw(std::vector<uint8_t>(256 * 1024, 0x55));
    const int host = open(board.ptyPath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(host, 0);
    termios raw;
    ASSERT_EQ(tcgetattr(host, &raw), 0);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(host, TCSANOW, &raw), 0);
    const std::vector<uint8_t> request = encode({0x00, 0x02, 0x01, {}});
    ASSERT_EQ(write(host, request.data(), request.size()), ssize_t(request.size()));
    EXPECT_TRUE(board.waitReceived(1, 20'000)) << "the board stopped receiving";
    close(host);
}

}  // namespace
}  // namespace korvane::sim
