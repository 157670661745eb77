// Connect and Disconnect through the real exports and /dev/ttyS5 (in the
// test's private /dev), and what they print.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>

#include "Korvane.h"
#include "api/connection.h"
#include "api/tests/event_threads.h"
#include "board/private_dev.h"
#include "platform/tests/scoped_env.h"
#include "testing/board_fixture.h"
#include "testing/test_env.h"

namespace korvane::testing {
namespace {

using Clock = std::chrono::steady_clock;

int threadCount() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// A joined thread can stay listed for a moment after the join returned (the
// kernel wakes the joiner before it has taken the task away): wait a little.
int threadCountSettlingAt(int expected) {
    int n = threadCount();
    for (int i = 0; i < 200 && n != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        n = threadCount();
    }
    return n;
}

// Whether the line behind path is in exclusive mode. Opened to ask: as an
// ordinary user an exclusive line refuses the open; root gets in and asks.
bool lineIsExclusive(const std::string& path) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == EBUSY;
    int exclusive = 0;
    const bool asked = ioctl(fd, TIOCGEXCL, &exclusive) == 0;
    close(fd);
    return asked && exclusive != 0;
}

std::atomic<int> g_keys{0};
void KORVANE_CALLBACK countKey() { g_keys.fetch_add(1); }

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override { KORVANE_REQUIRE_PRIVATE_DEV(); }
    void TearDown() override { Disconnect(); }

    void linkTtyS5(const sim::Board& b) {
        std::string why;
        ASSERT_TRUE(sim::privateDevLink("ttyS5", b.ptyPath(), &why)) << why;
    }
};

TEST_F(ConnectionTest, ConnectReachesTheBoardThroughTtyS5AndTracesItsSteps) {
    StdoutCapture capture;
    sim::Board board;
    linkTtyS5(board);
    ASSERT_EQ(Connect(), 1);
    int v = -1;
    EXPECT_EQ(GetMCUVersion(&v), 1);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(board.rawReceived(), hex("F1 00 02 01 AC F2"));
    EXPECT_EQ(Disconnect(), 0);
    const std::string t = capture.text();
    EXPECT_NE(t.find("Connect to COM6.\r\n"), std::string::npos) << t;
    EXPECT_NE(t.find("Thread Start."), std::string::npos);
    EXPECT_NE(t.find("\r\nWrite => f1 00 02 01 ac f2 \r\n"), std::string::npos) << t;
    EXPECT_NE(t.find("Disconnect.\r\n"), std::string::npos);
    EXPECT_NE(t.find("Thread End."), std::string::npos);
    EXPECT_TRUE(t.find("Current thread priority is 0x") != std::string::npos ||
                t.find("Set Thread Priority failed!!!\r\n") != std::string::npos);
}

TEST_F(ConnectionTest, ConnectTwiceLeavesExactlyOneReaderThread) {
    sim::Board board;
    linkTtyS5(board);
    ASSERT_TRUE(api::WaitUntilNoEventThreadIsAlive(5000));  // idle ones of earlier tests
    const int before = threadCount();
    ASSERT_EQ(Connect(), 1);
    const int once = threadCount();
    ASSERT_EQ(Connect(), 1);
    EXPECT_EQ(threadCountSettlingAt(once), once);
    EXPECT_EQ(once, before + 1);
    int v = -1;
    EXPECT_EQ(GetMCUVersion(&v), 1);
    Disconnect();
    EXPECT_EQ(threadCountSettlingAt(before), before);
}

TEST_F(ConnectionTest, WithoutTtyS5ConnectTracesCreateFileOnceAndFails) {
    sim::privateDevRemove("ttyS5");
    StdoutCapture capture;
    EXPECT_EQ(Connect(), -1);
    int v = 0;
    EXPECT_EQ(GetMCUVersion(&v), -1);
    Disconnect();
    EXPECT_EQ(occurrences(capture.text(), "CreateFile failed with error "), 1u) << capture.text();
    EXPECT_NE(capture.text().find("CreateFile failed with error 2.\n"), std::string::npos);
}

// KORVANE_PORT names the device of COM6: a board on any pty serves, with no
// /dev/ttyS5 at all, and a value that names no terminal fails Connect as a
// missing ttyS5 does, even while ttyS5 is there.
TEST(KorvanePort, ConnectOpensTheDeviceItNames) {
    sim::Board board;
    ScopedEnv env("KORVANE_PORT", board.ptyPath());
    StdoutCapture capture;
    ASSERT_EQ(Connect(), 1);
    int v = -1;
    EXPECT_EQ(GetMCUVersion(&v), 1);
    EXPECT_EQ(v, 7);
    Disconnect();
    EXPECT_NE(capture.text().find("Connect to COM6.\r\n"), std::string::npos) << capture.text();
}

TEST(KorvanePort, AnEmptyOrUnusableValueFailsConnectWithItsTrace) {
    sim::Board board;
    if (privateDevAvailable()) {
        std::string why;
        ASSERT_TRUE(sim::privateDevLink("ttyS5", board.ptyPath(), &why)) << why;
    }
    struct Case {
        const char* value;
        const char* trace;
    };
    const Case cases[] = {
        {"", "CreateFile failed with error 2.\n"},
        {"/nonexistent/ttyUSB0", "CreateFile failed with error 2.\n"},
        {"/dev/null", "CreateFile failed with error 25.\n"},
        {"/dev/ptmx", "CreateFile failed with error 25.\n"},  // a terminal, but a pty's master side: no line
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << '"' << c.value << '"');
        ScopedEnv env("KORVANE_PORT", c.value);
        StdoutCapture capture;
        EXPECT_EQ(Connect(), -1);
        int v = 0;
        EXPECT_EQ(GetMCUVersion(&v), -1);
        Disconnect();
        EXPECT_EQ(occurrences(capture.text(), "CreateFile failed with error "), 1u) << capture.text();
        EXPECT_NE(capture.text().find(c.trace), std::string::npos) << capture.text();
    }
    if (privateDevAvailable()) sim::privateDevRemove("ttyS5");
}

TEST_F(ConnectionTest, DisconnectWithoutConnectIsHarmlessAndTheHostsStdoutSurvives) {
    Disconnect();
    Disconnect();
    StdoutCapture capture;
    std::printf("still here\n");
    std::fflush(stdout);
    EXPECT_EQ(capture.text(), "still here\n");
}

TEST_F(ConnectionTest, DllVersionIsOneDotZeroAndNullPointersWriteNothing) {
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

double threadCpuSeconds() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The share of a core the process uses while the test thread sleeps (a
// generous sanity bound in the tests; tools/bench has the figures).
double idleCpuShare() {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const double cpu0 = threadCpuSeconds();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    const double cpu = threadCpuSeconds() - cpu0;
    return cpu / std::chrono::duration<double>(Clock::now() - t0).count();
}

// A port that vanishes under the library (the far end closed) must cost no
// more than an idle one, and Disconnect must still end the thread.
TEST_F(ConnectionTest, AVanishedPortDoesNotMakeTheReceiverSpin) {
    auto board = std::make_unique<sim::Board>();
    linkTtyS5(*board);
    ASSERT_EQ(Connect(), 1);
    board.reset();  // the far end is gone
    EXPECT_LT(idleCpuShare(), 0.25) << "receive thread spins on a vanished port";
    int v = 0;
    const int r = GetMCUVersion(&v);
    EXPECT_TRUE(r == -2 || r == -4) << r;  // the write fails, or nothing answers
    const auto start = Clock::now();
    Disconnect();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(2000));
}

// A forked child has copies of the parent's descriptors but not its receive
// thread, and does not own the connection: however it ends, the parent's
// thread must neither be woken for good (it would spin) nor lose its line.
TEST_F(ConnectionTest, AForkedChildEndingLeavesTheParentsConnectionAlone) {
    struct Case {
        const char* name;
        bool disconnect;  // before exit()
    } cases[] = {{"Disconnect, then exit", true}, {"exit only", false}};
    sim::Board board;
    linkTtyS5(board);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Connect(), 1);
        std::fflush(nullptr);  // nothing buffered twice
        const pid_t child = fork();
        if (child == 0) {
            if (c.disconnect) Disconnect();
            std::exit(0);  // static destructors run in the child too
        }
        ASSERT_GT(child, 0);
        int status = -1;
        for (int i = 0; i < 500 && waitpid(child, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!WIFEXITED(status)) kill(child, SIGKILL);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child did not end by itself";

        EXPECT_LT(idleCpuShare(), 0.25) << "the parent's receive thread spins";
        EXPECT_TRUE(lineIsExclusive(board.ptyPath())) << "the child cleared the parent's exclusive mode";
        int version = 0;
        EXPECT_EQ(GetMCUVersion(&version), 1);
        EXPECT_EQ(version, 7);
        Disconnect();
    }
}

// What the board sent while nobody was connected (a sleep key, an answer)
// waits in the line's input queue. Connect discards it: it must neither run
// a callback (a sleep key would suspend a host that acts on it) nor answer a
// request.
TEST(ConnectQueue, BytesQueuedBeforeConnectReachNoCallbackAndNoRequest) {
    sim::Board board;
    const std::vector<uint8_t> stale = sim::encode({0x00, 0x04, 0x01, {0x81}});  // the sleep key
    const std::vector<uint8_t> answer = sim::encode({0x00, 0x02, 0x0B, {0x01, 0x02}});  // a supply voltage
    std::vector<uint8_t> queued = stale;
    queued.insert(queued.end(), answer.begin(), answer.end());
    board.sendRaw(queued);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // into the line's input queue

    g_keys = 0;
    RegisterKeyCallBackFunction(countKey);
    ASSERT_EQ(api::ConnectPath(board.ptyPath().c_str()), 1);
    int version = 0;
    EXPECT_EQ(GetMCUVersion(&version), 1);  // everything before its answer was received meanwhile
    EXPECT_TRUE(api::WaitForEventThreads(5000));
    EXPECT_EQ(g_keys.load(), 0) << "a sleep key from before Connect ran the callback";
    int first = 0, again = 0;
    EXPECT_EQ(GetSupplyVoltage(&first), 1);
    EXPECT_EQ(GetSupplyVoltage(&again), 1);
    EXPECT_EQ(first, again) << "an answer from before Connect answered a request";
    RegisterKeyCallBackFunction(nullptr);
    Disconnect();
}

}  // namespace
}  // namespace korvane::testing
