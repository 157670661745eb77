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

// On POSIX the trace goes to standard output, byte for byte.
struct TraceCapture::Sink {
    StdoutCapture capture;
};

TraceCapture::TraceCapture() : sink_(std::make_unique<Sink>()) {}

TraceCapture::~TraceCapture() = default;

std::string TraceCapture::text() const { return sink_->capture.text(); }

bool TraceCapture::shows(const std::string& what) const { return text().find(what) != std::string::npos; }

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
