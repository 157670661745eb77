// The trace stream of the Win32 platform layer: the console, and only it.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>

#include "console_screen.h"
#include "platform/platform.h"

namespace korvane::platform {
namespace {

using korvane::wine::clearConsole;
using korvane::wine::consoleShows;

void print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    tracePrint(format, args);
    va_end(args);
}

TEST(TraceStream, PrintsReachTheConsoleOnceFlushedAndNothingAfterClose) {
    clearConsole();
    traceOpen();
    print("Thread %s. %02x\r\n", "Start", 0xAC);
    traceFlush();
    EXPECT_TRUE(consoleShows("Thread Start. ac\n", 0));
    EXPECT_EQ(traceClose(), 0);
    EXPECT_EQ(traceClose(), -1);  // none open
    print("after close\n");
    traceFlush();
    EXPECT_FALSE(consoleShows("after close", 200));
    // The host's own standard output is still there.
    EXPECT_GT(std::fprintf(stdout, "%s", ""), -1);
    EXPECT_EQ(std::fflush(stdout), 0);
}

TEST(TraceStream, OpeningAgainReplacesTheStream) {
    clearConsole();
    traceOpen();
    traceOpen();
    print("once\n");
    traceFlush();
    EXPECT_TRUE(consoleShows("once\n", 0));
    EXPECT_EQ(traceClose(), 0);
    EXPECT_EQ(traceClose(), -1);
}

}  // namespace
}  // namespace korvane::platform
