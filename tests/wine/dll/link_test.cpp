// The device link through Korvane.dll and the real Win32 serial path (COM6,
// the peer's board on a pseudo-terminal behind it). The link's own tests
// (the transaction, the receive thread, the answer slots) run from their
// Linux sources in korvane_wine_link_tests, on a line in memory; what stays
// here needs the port or the DLL itself:
//   - Connect opening COM6 by its names, and failing without it;
//   - the thread Connect starts, counted among the process's threads;
//   - the trace on the console while the host's standard output survives;
//   - the version export, called through the DLL's import table;
//   - a port that vanishes under the receive thread (the line hangs up);
//   - the line's settings as the driver leaves them, and every byte value
//     crossing it unchanged both ways (no terminal translation left on).
#include "link_fixture.h"

#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <vector>

namespace korvane::wine {
namespace {

int threadsOfThisProcess() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    int n = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        n += entry.th32OwnerProcessID == GetCurrentProcessId();
    CloseHandle(snapshot);
    return n;
}

double processCpuSeconds() {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto seconds = [](const FILETIME& t) {
        return static_cast<double>((uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime) / 1e7;
    };
    return seconds(kernel) + seconds(user);
}

// ---------------------------------------------------------------- connection

using ConnectionTest = ConnectedTest;

TEST_F(ConnectionTest, ConnectReachesTheBoardThroughCom6AndTracesItsSteps) {
    int v = -1;
    EXPECT_EQ(GetMCUVersion(&v), 1);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(peer("received"), "F1 00 02 01 AC F2");
    EXPECT_EQ(Disconnect(), 0);
    const std::string t = consoleText();
    EXPECT_NE(t.find("Connect to COM6.\n"), std::string::npos) << t;
    EXPECT_NE(t.find("Thread Start."), std::string::npos) << t;
    // THREAD_PRIORITY_TIME_CRITICAL, as GetThreadPriority reads it back.
    EXPECT_NE(t.find("Current thread priority is 0xf\n"), std::string::npos) << t;
    EXPECT_NE(t.find("\nWrite => f1 00 02 01 ac f2\n"), std::string::npos) << t;
    EXPECT_NE(t.find("Disconnect.\n"), std::string::npos) << t;
    EXPECT_NE(t.find("Thread End."), std::string::npos) << t;
}

TEST_F(ConnectionTest, TheLineIsSetUpRawAt115200EightNoneOne) {
    const std::string s = peer("settings");
    EXPECT_EQ(s, "baud=115200 csize=8 parenb=0 cstopb=0 crtscts=0 icanon=0 echo=0 opost=0 ixon=0");
}

TEST_F(ConnectionTest, ConnectTwiceLeavesExactlyOneReaderThread) {
    Disconnect();
    const int before = threadsOfThisProcess();
    ASSERT_EQ(Connect(), 1);
    const int once = threadsOfThisProcess();
    ASSERT_EQ(Connect(), 1);
    EXPECT_EQ(threadsOfThisProcess(), once);
    EXPECT_EQ(once, before + 1);
    int v = -1;
    EXPECT_EQ(GetMCUVersion(&v), 1);
    Disconnect();
    EXPECT_EQ(threadsOfThisProcess(), before);
}

TEST_F(FreshBoardTest, WithoutCom6ConnectTracesCreateFileOnceAndFails) {
    peer("unlink");
    EXPECT_EQ(Connect(), -1);
    int v = 0;
    EXPECT_EQ(GetMCUVersion(&v), -1);
    Disconnect();
    peer("link");
    EXPECT_EQ(consoleCount("CreateFile failed with error "), 1u) << consoleText();
    EXPECT_TRUE(consoleShows("CreateFile failed with error 2.\n", 0)) << consoleText();
}

// The trace is a stream of the library's own on the console: the host's
// standard output sees none of it and stays open through Disconnect.
TEST_F(FreshBoardTest, TheTraceGoesToTheConsoleAndTheHostsStdoutSurvives) {
    char path[MAX_PATH], dir[MAX_PATH];
    GetTempPathA(sizeof dir, dir);
    GetTempFileNameA(dir, "kvs", 0, path);
    std::fflush(stdout);
    const int saved = _dup(_fileno(stdout));
    const int file = _open(path, _O_RDWR | _O_BINARY | _O_TRUNC);
    ASSERT_GE(file, 0);
    _dup2(file, _fileno(stdout));

    ASSERT_EQ(Connect(), 1);
    int v = 0;
    EXPECT_EQ(GetMCUVersion(&v), 1);
    Disconnect();
    Disconnect();
    std::printf("still here\n");
    std::fflush(stdout);

    _dup2(saved, _fileno(stdout));
    _close(saved);
    char text[256] = {};
    _lseek(file, 0, SEEK_SET);
    const int n = _read(file, text, sizeof text - 1);
    _close(file);
    DeleteFileA(path);
    EXPECT_EQ(std::string(text, n > 0 ? static_cast<size_t>(n) : 0), "still here\n");
    EXPECT_TRUE(consoleShows("Write => f1 00 02 01 ac f2", 0)) << consoleText();
}

TEST(DllVersion, IsOneDotZeroAndNullPointersWriteNothing) {
    int major = 0, minor = 7;
    Get_DLL_Version(&major, &minor);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 0);
    minor = 7;
    Get_DLL_Version(nullptr, &minor);
    EXPECT_EQ(minor, 7);
    major = 5;
    Get_DLL_Version(&major, nullptr);
    EXPECT_EQ(major, 5);
}

// A port that vanishes under the library (the far end closed) must cost no
// more than an idle one, and Disconnect must still end the thread.
TEST_F(ConnectionTest, AVanishedPortDoesNotMakeTheReceiverSpin) {
    peer("vanish");
    Sleep(50);
    const double cpu0 = processCpuSeconds();
    const auto t0 = Clock::now();
    Sleep(600);
    const double cpu = processCpuSeconds() - cpu0;
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    EXPECT_LT(cpu / wall, 0.25) << "receive thread spins on a vanished port";
    int v = 0;
    const int r = GetMCUVersion(&v);
    EXPECT_TRUE(r == -2 || r == -4) << r;  // the write fails, or nothing answers
    const auto start = Clock::now();
    Disconnect();
    EXPECT_LT(since(start).count(), 2000);
}

// ---------------------------------------------------------------- the line itself

// Bytes that a terminal would treat as control characters (end of line,
// XON/XOFF, interrupt, end of file, delete) and the frame markers cross the
// line unchanged in both directions: the board stores what the library
// wrote, and reads it back in its answers.
TEST_F(ConnectedTest, EveryByteValueCrossesTheLineUnchangedBothWays) {
    constexpr int kFirst = 1, kRegisters = 49;  // below the measured axis registers
    std::vector<unsigned char> all(256);
    for (int i = 0; i < 256; ++i) all[static_cast<size_t>(i)] = static_cast<unsigned char>(255 - i);
    for (size_t at = 0; at < all.size(); at += kRegisters) {
        const int count = static_cast<int>(std::min<size_t>(kRegisters, all.size() - at));
        SCOPED_TRACE(at);
        ASSERT_EQ(SetGsensorData(kFirst, all.data() + at, count), 1);
        std::vector<unsigned char> back(static_cast<size_t>(count), 0);
        ASSERT_EQ(GetGsensorData(kFirst, back.data(), count), 1);
        EXPECT_EQ(back, std::vector<unsigned char>(all.begin() + static_cast<long>(at),
                                                   all.begin() + static_cast<long>(at) + count));
    }
    const std::string frames = peer("frames");  // "<received> <dropped>"
    EXPECT_EQ(frames.substr(frames.find(' ') + 1), "0");
}

}  // namespace
}  // namespace korvane::wine
