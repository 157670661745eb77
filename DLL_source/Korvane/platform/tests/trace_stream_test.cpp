#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace korvane::platform {
namespace {

void print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    tracePrint(format, args);
    va_end(args);
}

// Points file descriptor 1 at a temporary file for the fixture's lifetime.
class TraceStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::fflush(stdout);
        char path[] = "/tmp/korvane-trace-XXXXXX";
        file_ = mkstemp(path);
        ASSERT_GE(file_, 0);
        unlink(path);
        saved_ = dup(STDOUT_FILENO);
        ASSERT_GE(saved_, 0);
        ASSERT_EQ(dup2(file_, STDOUT_FILENO), STDOUT_FILENO);
    }
    void TearDown() override {
        traceClose();
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        close(file_);
    }
    std::string captured() const {
        std::string text;
        char buffer[4096];
        for (off_t at = 0;;) {
            const ssize_t n = pread(file_, buffer, sizeof buffer, at);
            if (n <= 0) break;
            text.append(buffer, static_cast<size_t>(n));
            at += n;
        }
        return text;
    }

    int file_ = -1;
    int saved_ = -1;
};

TEST_F(TraceStreamTest, PrintsReachStandardOutputWhenFlushed) {
    traceOpen();
    print("Write => ");
    print("%02x ", 0xF1);
    print("%s%d\r\n", "COM", 6);
    EXPECT_EQ(captured(), "");  // held in the stream's buffer until the unit ends
    traceFlush();
    EXPECT_EQ(captured(), "Write => f1 COM6\r\n");
}

TEST_F(TraceStreamTest, CloseLeavesTheHostsStandardOutputOpen) {
    traceOpen();
    print("trace\n");
    EXPECT_EQ(traceClose(), 0);
    EXPECT_EQ(captured(), "trace\n");  // closing flushes
    EXPECT_EQ(traceClose(), -1);       // nothing open any more

    print("lost\n");  // goes nowhere while closed
    traceFlush();
    std::fputs("host\n", stdout);
    ASSERT_EQ(std::fflush(stdout), 0);
    ASSERT_EQ(write(STDOUT_FILENO, "fd\n", 3), 3);
    EXPECT_EQ(captured(), "trace\nhost\nfd\n");
}

TEST_F(TraceStreamTest, OpenReplacesTheEarlierStream) {
    traceOpen();
    print("first ");
    traceOpen();  // the first stream is closed, its text kept
    print("second\n");
    EXPECT_EQ(traceClose(), 0);
    EXPECT_EQ(traceClose(), -1);
    EXPECT_EQ(captured(), "first second\n");
}

// Threads print whole lines while another opens and closes the stream: no
// line may be torn, and nothing may crash (the sanitizer builds watch the
// rest).
TEST_F(TraceStreamTest, ConcurrentPrintsAndReopensKeepLinesWhole) {
    traceOpen();
    std::vector<std::thread> printers;
    for (int t = 0; t < 4; ++t) {
        printers.emplace_back([t] {
            for (int i = 0; i < 2000; ++i) {
                print("thread %d line %04d with some padding to make it longer\n", t, i);
                if (i % 50 == 0) traceFlush();
            }
        });
    }
    std::thread reopener([] {
        for (int i = 0; i < 200; ++i) {
            if (i % 2 == 0) traceClose();
            else traceOpen();
        }
        traceOpen();
    });
    for (std::thread& p : printers) p.join();
    reopener.join();
    traceClose();

    const std::string text = captured();
    size_t lines = 0;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        ASSERT_NE(end, std::string::npos) << "unterminated tail";
        const std::string line = text.substr(start, end - start);
        int t = -1;
        int i = -1;
        char rest[64] = {};
        ASSERT_EQ(std::sscanf(line.c_str(), "thread %d line %d %63[^\n]", &t, &i, rest), 3) << line;
        EXPECT_STREQ(rest, "with some padding to make it longer");
        ++lines;
        start = end + 1;
    }
    EXPECT_GT(lines, 0u);
}

}  // namespace
}  // namespace korvane::platform
