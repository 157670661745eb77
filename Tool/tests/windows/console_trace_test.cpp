// korvane.exe in a console, as a user runs it there: the library writes its
// trace to the console itself, and only --trace lets it show there. The
// tool runs in this program's console (console_main.cpp gives it one)
// against the peer's simulated board on COM6.
#include <gtest/gtest.h>

#include <windows.h>

#include <regex>
#include <string>

#include "console_screen.h"
#include "peer_line.h"

namespace korvane::wine {
namespace {

// korvane.exe beside this program.
std::string toolPath() {
    char self[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
    std::string path(self, length);
    return path.substr(0, path.find_last_of('\\') + 1) + "korvane.exe";
}

struct ToolRun {
    DWORD exitCode = 0;
    std::string output;  // its standard output, when that was a file
};

// Runs korvane.exe with `args` in this console; its standard output is the
// console too when toConsole, else a file of its own.
ToolRun runTool(const std::string& args, bool toConsole) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    char dir[MAX_PATH], file[MAX_PATH];
    GetTempPathA(sizeof dir, dir);
    GetTempFileNameA(dir, "kvt", 0, file);
    const HANDLE out = toConsole ? CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr)
                                 : CreateFileA(file, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                               CREATE_ALWAYS, 0, nullptr);
    const HANDLE nul = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inherit, OPEN_EXISTING, 0, nullptr);
    ToolRun run;
    STARTUPINFOA start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdInput = nul;
    start.hStdOutput = out;
    start.hStdError = nul;
    std::string command = "\"" + toolPath() + "\" " + args;
    PROCESS_INFORMATION child{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &child)) {
        ADD_FAILURE() << "cannot start " << command << " (error " << GetLastError() << ")";
        run.exitCode = ~DWORD{0};
    } else {
        WaitForSingleObject(child.hProcess, 60000);
        GetExitCodeProcess(child.hProcess, &run.exitCode);
        CloseHandle(child.hThread);
        CloseHandle(child.hProcess);
    }
    if (!toConsole) {
        char text[4096];
        DWORD got = 0;
        SetFilePointer(out, 0, nullptr, FILE_BEGIN);
        if (ReadFile(out, text, sizeof text, &got, nullptr)) run.output.assign(text, got);
    }
    CloseHandle(out);
    CloseHandle(nul);
    DeleteFileA(file);
    return run;
}

const std::regex kVersionLine{"(^|\n)mcu\\.version +[0-9]+\r?\n"};

class ToolConsoleTest : public ::testing::Test {
protected:
    void SetUp() override {
        peer("reset");
        clearConsole();
    }
};

// A frame's trace line, and the first line of the library's Connect.
constexpr const char* kFrameTrace = "Write => f1";
constexpr const char* kConnectTrace = "Connect to COM6.";

TEST_F(ToolConsoleTest, WithoutTraceTheConsoleShowsOnlyTheToolsOutput) {
    const ToolRun run = runTool("get mcu.version", /*toConsole=*/true);
    EXPECT_EQ(run.exitCode, 0u);
    const std::string screen = consoleText();
    EXPECT_TRUE(std::regex_search(screen, kVersionLine)) << screen;
    EXPECT_EQ(screen.find(kFrameTrace), std::string::npos) << screen;
    EXPECT_EQ(screen.find(kConnectTrace), std::string::npos) << screen;
}

TEST_F(ToolConsoleTest, WithTraceTheConsoleShowsTheFramesAndTheOutputHoldsNone) {
    const ToolRun run = runTool("--trace get mcu.version", /*toConsole=*/false);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_TRUE(std::regex_match(run.output, std::regex{"mcu\\.version +[0-9]+\r\n"})) << run.output;
    EXPECT_TRUE(consoleShows(kFrameTrace)) << consoleText();
    EXPECT_TRUE(consoleShows(kConnectTrace)) << consoleText();
}

}  // namespace
}  // namespace korvane::wine
