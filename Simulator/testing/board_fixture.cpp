#include "api/connection.h"
#include "testing/board_fixture.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cstdlib>

#include "Korvane.h"
#include "board/private_dev.h"
#include "link/connection.h"
#include "testing/test_env.h"

namespace korvane::testing {

StdoutCapture::StdoutCapture() {
    fflush(stdout);
    char path[] = "/tmp/korvane-stdout-XXXXXX";
    file_ = mkstemp(path);
    if (file_ < 0) return;
    unlink(path);
    saved_ = dup(STDOUT_FILENO);
    dup2(file_, STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture() {
    fflush(stdout);
    if (saved_ >= 0) {
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }
    if (file_ >= 0) close(file_);
}

std::string StdoutCapture::text() const {
    fflush(stdout);
    std::string out;
    if (file_ < 0) return out;
    char buffer[4096];
    off_t at = 0;
    for (;;) {
        const ssize_t n = pread(file_, buffer, sizeof buffer, at);
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
        at += n;
    }
    return out;
}

std::vector<uint8_t> hex(const char* text) {
    std::vector<uint8_t> bytes;
    const char* p = text;
    while (*p) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(p, &end, 16);
        if (end == p) {
            ++p;
            continue;
        }
        bytes.push_back(static_cast<uint8_t>(v));
        p = end;
    }
    return bytes;
}

void BoardTest::SetUp() {
    board = std::make_unique<sim::Board>();
    ASSERT_EQ(api::ConnectPath(board->ptyPath().c_str()), 1);
}

void BoardTest::TearDown() {
    Disconnect();
    board.reset();
}

void BoardTest::reconnectThroughTtyS5() {
    if (!privateDevAvailable()) GTEST_SKIP() << "no private /dev: " << privateDevReason();
    std::string why;
    ASSERT_TRUE(sim::privateDevLink("ttyS5", board->ptyPath(), &why)) << why;
    ASSERT_EQ(Connect(), 1);
}

}  // namespace korvane::testing
