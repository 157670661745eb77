// The trace sink of the Win32 platform layer: standard output before the
// first traceOpen, then the console, and never a wait on a sink that does
// not take text.
#include <gtest/gtest.h>

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console_screen.h"
#include "link/trace.h"
#include "platform/platform.h"

namespace korvane::platform {
namespace {

using korvane::wine::clearConsole;
using korvane::wine::consoleShows;

size_t write(const std::string& text) { return traceWrite(text.data(), text.size()); }

// Sets KORVANE_TRACE (or unsets it, for null) for one scope.
class ScopedTraceVariable {
public:
    explicit ScopedTraceVariable(const char* value) { SetEnvironmentVariableA("KORVANE_TRACE", value); }
    ~ScopedTraceVariable() { SetEnvironmentVariableA("KORVANE_TRACE", nullptr); }
    ScopedTraceVariable(const ScopedTraceVariable&) = delete;
    ScopedTraceVariable& operator=(const ScopedTraceVariable&) = delete;
};

// An anonymous pipe standing in for one of the host's handles.
struct Pipe {
    HANDLE reader = nullptr, writer = nullptr;
    Pipe() { CreatePipe(&reader, &writer, nullptr, 65536); }
    ~Pipe() {
        if (writer != nullptr) CloseHandle(writer);
        CloseHandle(reader);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    // What arrived within a few seconds, once it is at least `length` bytes.
    std::string read(size_t length) const {
        std::string text;
        char buffer[4096];
        for (int i = 0; i < 300 && text.size() < length; ++i) {
            DWORD available = 0, got = 0;
            if (PeekNamedPipe(reader, nullptr, 0, nullptr, &available, nullptr) && available > 0 &&
                ReadFile(reader, buffer, sizeof buffer, &got, nullptr))
                text.append(buffer, got);
            else
                Sleep(10);
        }
        return text;
    }
};

// Points the process's standard error handle at a pipe for one scope.
class ScopedStandardError {
public:
    explicit ScopedStandardError(HANDLE to) : saved_(GetStdHandle(STD_ERROR_HANDLE)) {
        SetStdHandle(STD_ERROR_HANDLE, to);
    }
    ~ScopedStandardError() { SetStdHandle(STD_ERROR_HANDLE, saved_); }
    ScopedStandardError(const ScopedStandardError&) = delete;
    ScopedStandardError& operator=(const ScopedStandardError&) = delete;

private:
    HANDLE saved_;
};

std::string temporaryPath(const char* name) {
    char directory[MAX_PATH];
    GetTempPathA(sizeof directory, directory);
    return std::string(directory) + name;
}

std::string fileText(const std::string& path) {
    std::string text;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
        std::fclose(file);
    }
    return text;
}

// Waits until the file holds `length` bytes (the library's writer thread
// may finish a little after the call).
std::string fileTextOnce(const std::string& path, size_t length) {
    std::string text;
    for (int i = 0; i < 300 && (text = fileText(path)).size() < length; ++i) Sleep(10);
    return text;
}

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

// KORVANE_TRACE, read at each open, chooses the sink, and each sink is a
// handle of the library's own: the host may close its own meanwhile.
TEST(TraceStream, TheVariableChoosesTheSinkAtEachOpen) {
    clearConsole();
    {
        Pipe error;
        ScopedStandardError redirect(error.writer);
        ScopedTraceVariable variable("stderr");
        traceOpen();
        SetStdHandle(STD_ERROR_HANDLE, nullptr);  // the library holds a duplicate
        EXPECT_EQ(write("to standard error\r\n"), 19u);
        EXPECT_EQ(error.read(19), "to standard error\r\n");
        EXPECT_EQ(traceClose(), 0);
    }
    {
        ScopedTraceVariable variable("off");
        traceOpen();
        EXPECT_EQ(write("nowhere\r\n"), 9u);
        EXPECT_EQ(traceClose(), 0);
    }
    {
        Pipe host;
        const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(host.writer), _O_WRONLY);
        ASSERT_GE(descriptor, 0);
        host.writer = nullptr;  // the descriptor owns it now
        const std::string value = "fd:" + std::to_string(descriptor);
        ScopedTraceVariable variable(value.c_str());
        traceOpen();
        _close(descriptor);
        EXPECT_EQ(write("through a descriptor\r\n"), 22u);
        EXPECT_EQ(host.read(22), "through a descriptor\r\n");
        EXPECT_EQ(traceClose(), 0);
    }
    const std::string path = temporaryPath("korvane-trace-test.log");
    DeleteFileA(path.c_str());
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fputs("earlier\n", file);
        std::fclose(file);
    }
    for (const char* line : {"first\n", "second\n"}) {
        ScopedTraceVariable variable(path.c_str());
        traceOpen();
        write(line);
        fileTextOnce(path, std::strlen(line));
        EXPECT_EQ(traceClose(), 0);
    }
    EXPECT_EQ(fileText(path), "earlier\nfirst\nsecond\n");  // appended, never overwritten
    DeleteFileA(path.c_str());

    EXPECT_FALSE(consoleShows("standard error", 0));
    EXPECT_FALSE(consoleShows("nowhere", 0));
    EXPECT_FALSE(consoleShows("descriptor", 0));
    EXPECT_FALSE(consoleShows("first", 0));
    traceOpen();  // unset again: the console
    write("console again\r\n");
    EXPECT_TRUE(consoleShows("console again\n", 0));
    EXPECT_EQ(traceClose(), 0);
}

// A file name that no ANSI code page holds (a Latin letter beside Japanese
// ones) is opened by its UTF-16 name, as the environment gives it.
TEST(TraceStream, AFileNamedOutsideTheAnsiCodePageIsWritten) {
    wchar_t directory[MAX_PATH];
    GetTempPathW(MAX_PATH, directory);
    const std::wstring path = std::wstring(directory) + L"trace_\u00fc\u65e5\u672c.log";
    BOOL lossy = FALSE;
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, path.c_str(), -1, nullptr, 0, nullptr, &lossy);
    ASSERT_TRUE(lossy) << "code page " << GetACP() << " holds the name: nothing would be shown";
    DeleteFileW(path.c_str());
    SetEnvironmentVariableW(L"KORVANE_TRACE", path.c_str());
    traceOpen();
    EXPECT_EQ(write("to a file of any name\r\n"), 23u);
    std::string text;
    for (int i = 0; i < 300 && text.size() < 23; ++i) {
        text.clear();
        const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            char buffer[256];
            DWORD got = 0;
            if (ReadFile(file, buffer, sizeof buffer, &got, nullptr)) text.assign(buffer, got);
            CloseHandle(file);
        }
        if (text.size() < 23) Sleep(10);
    }
    EXPECT_EQ(traceClose(), 0);
    SetEnvironmentVariableW(L"KORVANE_TRACE", nullptr);
    EXPECT_EQ(text, "to a file of any name\r\n");
    EXPECT_TRUE(DeleteFileW(path.c_str()));
}

// A value the library cannot use: one line on standard error names it, and
// the trace goes nowhere until the next open.
TEST(TraceStream, AnUnusableValueIsReportedAndTheTraceGoesNowhere) {
    const std::string form = "not stdout, stderr, off, fd:N or a file path (with a / in it); ";
    struct Case {
        const char* value;
        std::string why;
    };
    const Case cases[] = {
        {"", form},
        {"stdrr", form},
        {"fd:x", form},
        {"fd:4000", "Bad file descriptor; "},
        {"C:\\nonexistent-korvane-dir\\trace.log", "CreateFile failed with error 3; "},
    };
    clearConsole();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Pipe error;
        ScopedStandardError redirect(error.writer);
        ScopedTraceVariable variable(c.value);
        traceOpen();
        EXPECT_EQ(write("lost\r\n"), 6u);
        EXPECT_EQ(traceClose(), -1);
        const std::string expected =
            std::string("KORVANE_TRACE=\"") + c.value + "\": " + c.why + "the trace goes nowhere.\r\n";
        EXPECT_EQ(error.read(expected.size()), expected);
    }
    EXPECT_FALSE(consoleShows("lost", 0));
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
    // The writer thread passes it on when it gets to run: on a busy machine
    // that can take a while.
    std::string last;
    for (const uint64_t lastBy = nowUs() + 5000000; last.find("Disconnect.\r\n") == std::string::npos && nowUs() < lastBy;) {
        DWORD available = 0, got = 0;
        if (PeekNamedPipe(reader, nullptr, 0, nullptr, &available, nullptr) && available > 0 &&
            ReadFile(reader, buffer, sizeof buffer, &got, nullptr))
            last.append(buffer, got);
        else
            Sleep(10);
    }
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
