// The trace sink of the Win32 platform layer: standard output before the
// first traceOpen, then the console, and never a wait on a sink that does
// not take text.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "console_screen.h"
#include "link/trace.h"
#include "platform/platform.h"

namespace korvane::platform {
namespace {

using korvane::wine::clearConsole;
using korvane::wine::consoleShows;

size_t write(const std::string& text) { return traceWrite(text.data(), text.size()); }

TEST(TraceStream, WritesReachTheConsoleAndNothingAfterClose) {
    clearConsole();
    traceOpen();
    EXPECT_EQ(write("Thread Start. ac\r\n"), 18u);
    EXPECT_TRUE(consoleShows("Thread Start. ac\n", 0));  // written before the call returned
    EXPECT_EQ(traceClose(), 0);
    EXPECT_EQ(traceClose(), -1);  // none open
    EXPECT_EQ(write("after close\n"), 12u);  // goes nowhere, by design
    EXPECT_FALSE(consoleShows("after close", 200));
    // The host's own standard output is still there.
    EXPECT_GT(std::fprintf(stdout, "%s", ""), -1);
    EXPECT_EQ(std::fflush(stdout), 0);
}

TEST(TraceStream, OpeningAgainReplacesTheSink) {
    clearConsole();
    traceOpen();
    traceOpen();
    write("once\n");
    EXPECT_TRUE(consoleShows("once\n", 0));
    EXPECT_EQ(traceClose(), 0);
    EXPECT_EQ(traceClose(), -1);
}

constexpr const char* kFreshProcess = "KORVANE_TRACE_FRESH_PROCESS";

// Runs in a process of its own (the test below starts it), where nothing
// has opened the trace yet: it goes to standard output, here a pipe that
// holds little and that nobody reads until the end. No write may wait for
// it long, and once it is read, one line reports what was lost.
TEST(TraceStreamFreshProcess, AStandardOutputNobodyReadsHoldsUpNoWrite) {
    if (std::getenv(kFreshProcess) == nullptr) GTEST_SKIP() << "runs in a process of its own";
    HANDLE reader = nullptr, writer = nullptr;
    ASSERT_TRUE(CreatePipe(&reader, &writer, nullptr, 4096));
    const HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
    SetStdHandle(STD_OUTPUT_HANDLE, writer);

    const std::string line = std::string(90, 'x') + "\r\n";
    uint64_t slowest = 0;
    constexpr int kLines = 1500;  // 135 KB: more than the pipe and the library's queue hold
    for (int i = 0; i < kLines; ++i) {
        const uint64_t start = nowUs();
        link::trace("%s", line.c_str());
        const uint64_t took = nowUs() - start;
        if (took > slowest) slowest = took;
    }
    const uint64_t dropped = link::traceDropped();

    std::string text;
    char buffer[4096];
    const uint64_t until = nowUs() + 5000000;
    for (;;) {  // read until the writer got rid of everything it took
        DWORD available = 0, got = 0;
        if (PeekNamedPipe(reader, nullptr, 0, nullptr, &available, nullptr) && available > 0 &&
            ReadFile(reader, buffer, sizeof buffer, &got, nullptr))
            text.append(buffer, got);
        else if (nowUs() > until)
            break;
        else
            Sleep(20);
        if ((text.size() + dropped) >= kLines * line.size()) break;
    }
    link::trace("Disconnect.\r\n");
    Sleep(100);
    DWORD available = 0, got = 0;
    std::string last;
    if (PeekNamedPipe(reader, nullptr, 0, nullptr, &available, nullptr) && available > 0 &&
        ReadFile(reader, buffer, sizeof buffer, &got, nullptr))
        last.assign(buffer, got);
    SetStdHandle(STD_OUTPUT_HANDLE, saved);
    CloseHandle(writer);
    CloseHandle(reader);

    EXPECT_LT(slowest, 1000000u);  // a hang shows as seconds; the bound is some milliseconds
    EXPECT_GT(dropped, 0u);
    EXPECT_EQ(text.size() + dropped, kLines * line.size());
    EXPECT_EQ(last, "Trace output dropped: " + std::to_string(dropped) + " bytes.\r\nDisconnect.\r\n");
}

TEST(TraceStream, AStandardOutputNobodyReadsHoldsUpNoWrite) {
    char self[MAX_PATH];
    ASSERT_GT(GetModuleFileNameA(nullptr, self, sizeof self), 0u);
    std::string command = std::string("\"") + self + "\" --gtest_filter=TraceStreamFreshProcess.*";
    SetEnvironmentVariableA(kFreshProcess, "1");
    STARTUPINFOA start{};
    start.cb = sizeof start;
    PROCESS_INFORMATION child{};
    const BOOL started =
        CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &child);
    SetEnvironmentVariableA(kFreshProcess, nullptr);
    ASSERT_TRUE(started) << GetLastError();
    const DWORD waited = WaitForSingleObject(child.hProcess, 120000);
    DWORD code = 1;
    GetExitCodeProcess(child.hProcess, &code);
    if (waited != WAIT_OBJECT_0) TerminateProcess(child.hProcess, 1);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    EXPECT_EQ(waited, WAIT_OBJECT_0) << "the process with the undrained standard output hung";
    EXPECT_EQ(code, 0u);
}

}  // namespace
}  // namespace korvane::platform
