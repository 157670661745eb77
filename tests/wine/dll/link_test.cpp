// The device link through the real Win32 serial path: the cases of the
// Linux tests of the connection, the transaction and the receiver.
#include "link_fixture.h"

#include <tlhelp32.h>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <thread>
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

// ---------------------------------------------------------------- transaction

using TransactionTest = ConnectedTest;

TEST_F(TransactionTest, NotConnectedGivesMinusOneAndSendsNothing) {
    Disconnect();
    int v = 42;
    EXPECT_EQ(GetMCUVersion(&v), -1);
    EXPECT_EQ(GetMCUVersion(nullptr), -1);  // the connection is checked before the pointer
    EXPECT_EQ(v, 42);
    EXPECT_EQ(peer("received"), "");
}

TEST_F(TransactionTest, NullPointerGivesMinus13AndSendsNothing) {
    EXPECT_EQ(GetMCUVersion(nullptr), -13);
    EXPECT_EQ(GetSupplyVoltage(nullptr), -13);
    Sleep(50);
    EXPECT_EQ(peer("received"), "");
}

TEST_F(TransactionTest, AnAnswerWithOneByteTooManyGivesZeroAtOnceAndWritesNothing) {
    peer("fault wrongcount");
    int v = 42;
    const auto start = Clock::now();
    EXPECT_EQ(GetMCUVersion(&v), 0);
    EXPECT_LT(since(start).count(), 500);
    EXPECT_EQ(v, 42);
}

TEST_F(TransactionTest, NoAnswerGivesMinusFourAfterAboutASecond) {
    peer("fault noanswer");
    int v = 42;
    const auto start = Clock::now();
    EXPECT_EQ(GetMCUVersion(&v), -4);
    EXPECT_GE(since(start).count(), 950);
    EXPECT_LT(since(start).count(), 3000);
    EXPECT_EQ(v, 42);
}

TEST_F(TransactionTest, ASetAnswerWithStatusTwoIsReturnedAsIs) {
    peer("fault status 2");
    EXPECT_EQ(SetBTControl(1), 2);
}

TEST_F(TransactionTest, ConcurrentCallersEachGetTheirOwnAnswer) {
    peer("set mcu 11");
    peer("set hw 22");
    std::atomic<int> wrong{0};
    auto ask = [&](int (*fn)(int*), int expected) {
        for (int i = 0; i < 100; ++i) {
            int v = -1;
            if (fn(&v) != 1 || v != expected) ++wrong;
        }
    };
    std::thread a(ask, GetMCUVersion, 11);
    std::thread b(ask, GetHWVersion, 22);
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
    // The frames never interleaved on the line: the board decoded all 200.
    EXPECT_EQ(peer("frames"), "200 0");
}

TEST_F(TransactionTest, ALateAnswerOfOneItemDoesNotDisturbAnother) {
    peer("set mcu 9");
    peer("fault delay 1300");  // the HW version answer comes too late
    int hw = -1;
    EXPECT_EQ(GetHWVersion(&hw), -4);
    int mcu = -1;
    const auto start = Clock::now();
    EXPECT_EQ(GetMCUVersion(&mcu), 1);  // the late HW answer arrives meanwhile
    EXPECT_EQ(mcu, 9);
    EXPECT_EQ(hw, -1);
    const auto waited = since(start).count();
    if (waited < 700) Sleep(static_cast<DWORD>(700 - waited));
    // The late answer completed the HW slot; the next HW request resets it
    // first and gets an answer of its own.
    peer("set hw 4");
    EXPECT_EQ(GetHWVersion(&hw), 1);
    EXPECT_EQ(hw, 4);
}

// ---------------------------------------------------------------- receiver

class ReceiverTest : public ConnectedTest {
protected:
    // Asks for the MCU version; the board answers with `raw` instead.
    int versionAfter(const std::string& raw, int* version) {
        peer("rawreply " + raw);
        return GetMCUVersion(version);
    }
};

const std::string kVersionAnswer = "F1 00 02 01 05 32 F2";  // MCU version 5

TEST_F(ReceiverTest, AnswerIsDecodedAndTraced) {
    int v = -1;
    ASSERT_EQ(versionAfter(kVersionAnswer, &v), 1);
    EXPECT_EQ(v, 5);
    EXPECT_TRUE(consoleShows("Read  <= f1 00 02 01 05 32 f2  CRC:32(32)\nDecoding=>  00 02 01 05 32\n", 0))
        << consoleText();
}

TEST_F(ReceiverTest, BytesBeforeTheStartMarkerAreTracedAndDiscarded) {
    int v = -1;
    ASSERT_EQ(versionAfter("55 66 01 " + kVersionAnswer, &v), 1);
    EXPECT_EQ(v, 5);
    EXPECT_TRUE(consoleShows("55 66 01 Read  <= f1 ", 0)) << consoleText();
}

TEST_F(ReceiverTest, ASecondStartMarkerRestartsTheFrame) {
    int v = -1;
    ASSERT_EQ(versionAfter("F1 00 02 F1 00 02 01 05 32 F2", &v), 1);
    EXPECT_EQ(v, 5);
}

// Frames that must not complete the waiting request, each followed by the
// real answer: the request gets the real one, so the bad frame was dropped
// (or ignored) and the receiver is still in step with the line.
TEST_F(ReceiverTest, DroppedAndIgnoredFramesDoNotDisturbTheNextOne) {
    struct Case {
        const char* what;
        const char* before;
        const char* trace;
    } cases[] = {
        {"wrong CRC", "F1 00 02 01 09 33 F2", "(33)"},
        {"three-byte frame", "F1 00 02 B4 F2", " CRC:b4(b4)"},
        {"invalid escape", "F1 00 02 01 F0 07 32 F2", nullptr},
        {"device 0x06", "F1 06 02 01 09 8E F2", nullptr},
        {"an item nobody asked for", "F1 00 02 05 09 D2 F2", nullptr},
        {"an event of unknown address", "F1 00 04 07 09 EA F2", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int v = -1;
        ASSERT_EQ(versionAfter(std::string(c.before) + " " + kVersionAnswer, &v), 1);
        EXPECT_EQ(v, 5);
        if (c.trace) {
            EXPECT_TRUE(consoleShows(c.trace, 0)) << consoleText();
        }
    }
}

TEST_F(ReceiverTest, AWrongCrcLeavesTheRequestWithoutAnswer) {
    int v = -1;
    const auto start = Clock::now();
    EXPECT_EQ(versionAfter("F1 00 02 01 05 33 F2", &v), -4);
    EXPECT_GE(since(start).count(), 900);
    EXPECT_EQ(v, -1);
    EXPECT_TRUE(consoleShows(" CRC:32(33)", 0)) << consoleText();
}

// The long frame is made of 0x11 bytes, the XON character: a line with
// software flow control left on would swallow them.
TEST_F(ReceiverTest, AFrameLongerThanTheBufferIsDroppedAndTheNextIsReceived) {
    std::string longFrame = "F1";
    for (int i = 0; i < 1025; ++i) longFrame += " 11";
    int v = -1;
    ASSERT_EQ(versionAfter(longFrame + " " + kVersionAnswer, &v), 1);
    EXPECT_EQ(v, 5);
    EXPECT_TRUE(consoleShows("RecvBuffer is not enough", 0)) << consoleText();
}

TEST_F(ReceiverTest, DisconnectDuringAFrameEndsTheThreadWithinOneReadTimeOut) {
    peer("raw 0 F1 00 02");
    Sleep(150);  // the reader is inside the frame now
    const auto start = Clock::now();
    Disconnect();
    EXPECT_LT(since(start).count(), 2000);
    EXPECT_TRUE(consoleShows("Thread End.", 0)) << consoleText();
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
