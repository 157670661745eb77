#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "board/private_dev.h"
#include "platform/platform.h"
#include "platform/tests/pty_pair.h"
#include "platform/tests/scoped_env.h"
#include "testing/test_env.h"

namespace korvane::platform {
namespace {

using korvane::testing::PtyPair;
using korvane::testing::ScopedEnv;
using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// The time-outs the library sets: a one-byte read gives up after 600 ms.
constexpr Timeouts kLibraryTimeouts{500, 100, 500, 0, 1500};

class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(pty.ok()) << std::strerror(errno);
        port = serialOpenPath(pty.slave().c_str());
        ASSERT_NE(port, nullptr) << std::strerror(lastError());
    }
    void TearDown() override { serialClose(port); }

    void makeRaw(const Timeouts& timeouts = kLibraryTimeouts) {
        LineSettings settings;
        settings.baudRate = 115200;
        ASSERT_TRUE(serialSetSettings(port, settings)) << std::strerror(lastError());
        ASSERT_TRUE(serialSetTimeouts(port, timeouts));
    }

    // Waits (bounded) until the slave has count bytes queued: bytes written
    // on the master reach the slave's queue a moment later.
    void waitQueued(int count) {
        const auto start = Clock::now();
        while (serialQueuedInput(port) < count && msSince(start) < 3000) serialWaitInput(port, 10);
        ASSERT_EQ(serialQueuedInput(port), count);
    }

    PtyPair pty;
    SerialPort* port = nullptr;
};

TEST_F(SerialPortTest, SetSettingsMakesTheLineRaw) {
    // Start from a cooked, flow-controlled, parity-checked line.
    termios dirty{};
    ASSERT_EQ(tcgetattr(pty.master(), &dirty), 0);
    dirty.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    dirty.c_iflag |= ICRNL | INLCR | IXON | IXOFF | IXANY | INPCK | ISTRIP;
    dirty.c_oflag |= OPOST | ONLCR;
    // (A pty keeps CS8 and no parity whatever it is told; the rest sticks.)
    dirty.c_cflag |= CSTOPB | CRTSCTS;
    dirty.c_cc[VMIN] = 1;
    dirty.c_cc[VTIME] = 5;
    cfsetospeed(&dirty, B9600);
    cfsetispeed(&dirty, B9600);
    ASSERT_EQ(tcsetattr(pty.master(), TCSANOW, &dirty), 0);

    LineSettings settings;
    ASSERT_TRUE(serialGetSettings(port, settings));
    EXPECT_EQ(settings.baudRate, 9600u);
    EXPECT_TRUE(settings.twoStopBits);

    // What the library asks for. A pty has no DTR/RTS; that is no failure.
    settings.baudRate = 115200;
    settings.dataBits = 8;
    settings.parity = false;
    settings.twoStopBits = false;
    settings.dtr = false;
    settings.rts = false;
    ASSERT_TRUE(serialSetSettings(port, settings)) << std::strerror(lastError());

    // The master's termios calls act on the slave's settings.
    termios tio{};
    ASSERT_EQ(tcgetattr(pty.master(), &tio), 0);
    EXPECT_EQ(cfgetospeed(&tio), static_cast<speed_t>(B115200));
    EXPECT_EQ(cfgetispeed(&tio), static_cast<speed_t>(B115200));
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(tio.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(tio.c_iflag & (ICRNL | INLCR | IGNCR | IXON | IXOFF | IXANY | INPCK | ISTRIP), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_EQ(tio.c_cc[VMIN], 0);
    EXPECT_EQ(tio.c_cc[VTIME], 0);

    LineSettings readBack;
    ASSERT_TRUE(serialGetSettings(port, readBack));
    EXPECT_EQ(readBack.baudRate, 115200u);
    EXPECT_EQ(readBack.dataBits, 8);
    EXPECT_FALSE(readBack.parity);
    EXPECT_FALSE(readBack.twoStopBits);
}

TEST_F(SerialPortTest, EveryByteValuePassesUnchangedBothWays) {
    makeRaw();
    // Line ends, the signal, flow-control and end-of-file characters, and the
    // frame markers: a cooked line would eat or rewrite each of them.
    const std::vector<uint8_t> bytes{0x0D, 0x0A, 0x03, 0x1A, 0x1C, 0x11, 0x13, 0x04,
                                     0x7F, 0xF1, 0xF0, 0xF2, 0xFF, 0x00, 0x15, 0x17};
    ASSERT_TRUE(pty.send(bytes));
    for (uint8_t expected : bytes) {
        uint8_t byte = 0;
        uint32_t got = 0;
        ASSERT_TRUE(serialRead(port, &byte, 1, &got));
        ASSERT_EQ(got, 1u);
        EXPECT_EQ(byte, expected);
    }
    uint32_t written = 0;
    ASSERT_TRUE(serialWrite(port, bytes.data(), static_cast<uint32_t>(bytes.size()), &written));
    EXPECT_EQ(written, bytes.size());
    EXPECT_EQ(pty.receive(bytes.size() + 1, 300), bytes);  // nothing added either
}

TEST_F(SerialPortTest, LineSettingsAreAppliedOrRefusedWhole) {
    struct Case {
        uint32_t baud;
        uint8_t dataBits;
        bool parity;
        bool twoStopBits;
        bool accepted;
    };
    const Case cases[] = {
        {9600, 8, false, false, true},   {57600, 7, true, false, true},  {230400, 8, false, true, true},
        {921600, 5, true, true, true},   {12345, 8, false, false, false}, {0, 8, false, false, false},
        {115200, 9, false, false, false}, {115200, 4, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.baud << " baud, " << int(c.dataBits) << " bits");
        LineSettings before;
        ASSERT_TRUE(serialGetSettings(port, before));
        LineSettings wanted;
        wanted.baudRate = c.baud;
        wanted.dataBits = c.dataBits;
        wanted.parity = c.parity;
        wanted.twoStopBits = c.twoStopBits;
        const bool applied = serialSetSettings(port, wanted);
        EXPECT_EQ(applied, c.accepted);
        if (!applied) {
            EXPECT_EQ(lastError(), EINVAL);
        }
        LineSettings after;
        ASSERT_TRUE(serialGetSettings(port, after));
        // A pty keeps only the speed and the stop bits of what it is told.
        const LineSettings& expected = c.accepted ? wanted : before;
        EXPECT_EQ(after.baudRate, expected.baudRate);
        EXPECT_EQ(after.twoStopBits, expected.twoStopBits);
    }
}

TEST_F(SerialPortTest, TimeoutsStartAtZeroAndReadBackAsStored) {
    Timeouts timeouts{1, 2, 3, 4, 5};
    ASSERT_TRUE(serialGetTimeouts(port, timeouts));
    EXPECT_EQ(timeouts.readInterval + timeouts.readTotalMultiplier + timeouts.readTotalConstant +
                  timeouts.writeTotalMultiplier + timeouts.writeTotalConstant,
              0u);
    ASSERT_TRUE(serialSetTimeouts(port, kLibraryTimeouts));
    ASSERT_TRUE(serialGetTimeouts(port, timeouts));
    EXPECT_EQ(timeouts.readInterval, 500u);
    EXPECT_EQ(timeouts.readTotalMultiplier, 100u);
    EXPECT_EQ(timeouts.readTotalConstant, 500u);
    EXPECT_EQ(timeouts.writeTotalMultiplier, 0u);
    EXPECT_EQ(timeouts.writeTotalConstant, 1500u);
}

TEST_F(SerialPortTest, ReadTimesOutAfterTheReadTimeouts) {
    makeRaw();
    uint8_t byte = 0x5A;
    uint32_t got = 7;
    const auto start = Clock::now();
    ASSERT_TRUE(serialRead(port, &byte, 1, &got));
    const long elapsed = msSince(start);
    EXPECT_EQ(got, 0u);
    EXPECT_GE(elapsed, 500);  // 500 + 1 * 100 ms
    EXPECT_LT(elapsed, 3000);
}

TEST_F(SerialPortTest, ReadAndWaitInputReturnWhenAByteArrives) {
    makeRaw({0, 0, 20000, 0, 1500});
    for (const bool viaWait : {false, true}) {
        SCOPED_TRACE(viaWait ? "serialWaitInput" : "serialRead");
        std::thread device([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            pty.send({0xA5});
        });
        const auto start = Clock::now();
        uint8_t byte = 0;
        uint32_t got = 0;
        if (viaWait) {
            EXPECT_TRUE(serialWaitInput(port, 20000));  // the byte is there
            EXPECT_LT(msSince(start), 10000);
            EXPECT_EQ(serialQueuedInput(port), 1);
        }
        EXPECT_TRUE(serialRead(port, &byte, 1, &got));
        EXPECT_LT(msSince(start), 10000);
        EXPECT_EQ(got, 1u);
        EXPECT_EQ(byte, 0xA5);
        device.join();
    }
}

TEST_F(SerialPortTest, WaitInputWaitsOnAnIdleLine) {
    makeRaw();
    const auto start = Clock::now();
    EXPECT_FALSE(serialWaitInput(port, 200));
    EXPECT_GE(msSince(start), 150);
}

TEST_F(SerialPortTest, CancelEndsWaitsAndReadsAtOnceFromThenOn) {
    makeRaw({0, 0, 20000, 0, 1500});
    std::thread stopper([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        serialCancelWaits(port);
    });
    const auto start = Clock::now();
    EXPECT_FALSE(serialWaitInput(port, 20000));  // a waiting receive thread is woken, with no input
    EXPECT_LT(msSince(start), 10000);
    stopper.join();
    uint8_t byte = 0;
    uint32_t got = 7;
    const auto read = Clock::now();
    EXPECT_TRUE(serialRead(port, &byte, 1, &got));  // and later reads give up at once
    EXPECT_EQ(got, 0u);
    EXPECT_LT(msSince(read), 10000);
}

TEST_F(SerialPortTest, ZeroReadTimeoutsTakeWhatIsThere) {
    makeRaw({0, 0, 0, 0, 1500});
    uint8_t byte = 0;
    uint32_t got = 9;
    const auto start = Clock::now();
    ASSERT_TRUE(serialRead(port, &byte, 1, &got));
    EXPECT_EQ(got, 0u);
    EXPECT_LT(msSince(start), 2000);

    ASSERT_TRUE(pty.send({0x42}));
    waitQueued(1);
    ASSERT_TRUE(serialRead(port, &byte, 1, &got));
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(byte, 0x42);
}

TEST_F(SerialPortTest, PurgeDropsQueuedInput) {
    makeRaw();
    ASSERT_TRUE(pty.send({1, 2, 3, 4, 5}));
    waitQueued(5);
    ASSERT_TRUE(serialPurge(port));
    EXPECT_EQ(serialQueuedInput(port), 0);
}

// A read takes what is there as far as its buffer goes; the rest stays in
// the queue: the queue count includes it, a wait does not wait for it, and
// purge and cancel drop it.
TEST_F(SerialPortTest, AReadTakesWhatItsBufferHoldsAndTheRestStaysQueued) {
    makeRaw({0, 0, 50, 0, 1500});
    ASSERT_TRUE(pty.send({1, 2, 3, 4, 5}));
    waitQueued(5);
    uint8_t byte = 0;
    uint32_t got = 0;
    ASSERT_TRUE(serialRead(port, &byte, 1, &got));
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(byte, 1);
    EXPECT_EQ(serialQueuedInput(port), 4);
    const auto start = Clock::now();
    EXPECT_TRUE(serialWaitInput(port, 20000));  // what was read ahead is input waiting
    EXPECT_LT(msSince(start), 10000);
    ASSERT_TRUE(serialRead(port, &byte, 1, &got));
    EXPECT_EQ(byte, 2);

    ASSERT_TRUE(serialPurge(port));
    EXPECT_EQ(serialQueuedInput(port), 0);
    ASSERT_TRUE(serialRead(port, &byte, 1, &got));
    EXPECT_EQ(got, 0u) << "a purged byte was handed out";

    ASSERT_TRUE(pty.send({6, 7, 8}));
    waitQueued(3);
    uint8_t bytes[8] = {};
    ASSERT_TRUE(serialRead(port, bytes, sizeof bytes, &got));
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(bytes[0], 6);
    EXPECT_EQ(bytes[2], 8);

    ASSERT_TRUE(pty.send({9, 8}));
    waitQueued(2);
    ASSERT_TRUE(serialRead(port, &byte, 1, &got));
    EXPECT_EQ(byte, 9);
    serialCancelWaits(port);
    got = 7;
    ASSERT_TRUE(serialRead(port, &byte, 1, &got));
    EXPECT_EQ(got, 0u) << "a read after cancelling handed out a byte";
}

TEST_F(SerialPortTest, WriteGivesUpWhenTheFarEndStopsReading) {
    makeRaw({500, 100, 500, 0, 300});
    // Far more than the pty's buffers hold; the master never reads.
    const std::vector<uint8_t> big(4 * 1024 * 1024, 0x55);
    uint32_t written = 0;
    const auto start = Clock::now();
    EXPECT_FALSE(serialWrite(port, big.data(), static_cast<uint32_t>(big.size()), &written));
    const long elapsed = msSince(start);
    EXPECT_EQ(lastError(), ETIMEDOUT);
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, big.size());
    EXPECT_GE(elapsed, 250);
    EXPECT_LT(elapsed, 10000);
}

TEST_F(SerialPortTest, HungUpLineFailsAndWaitingOnItStaysCheap) {
    makeRaw();
    pty.closeMaster();

    uint8_t byte = 0;
    uint32_t got = 0;
    EXPECT_FALSE(serialRead(port, &byte, 1, &got));
    EXPECT_EQ(lastError(), EIO);
    const uint8_t frame[] = {0xF1, 0x00, 0x02, 0x01, 0x56, 0xF2};
    uint32_t written = 99;
    EXPECT_FALSE(serialWrite(port, frame, sizeof frame, &written));
    EXPECT_EQ(written, 0u);

    // The receive loop's idle pattern: look at the queue, wait a millisecond.
    rusage before{};
    rusage after{};
    getrusage(RUSAGE_THREAD, &before);
    const auto start = Clock::now();
    long turns = 0;
    while (msSince(start) < 300) {
        serialQueuedInput(port);
        serialWaitInput(port, 1);
        ++turns;
    }
    const long wallMs = msSince(start);
    getrusage(RUSAGE_THREAD, &after);
    const auto cpuUs = [](const rusage& r) {
        return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000000L + r.ru_utime.tv_usec + r.ru_stime.tv_usec;
    };
    const long cpuMs = (cpuUs(after) - cpuUs(before)) / 1000;
    EXPECT_LT(cpuMs * 100, wallMs * 30) << cpuMs << " ms CPU in " << wallMs << " ms, " << turns << " turns";
}

TEST(SerialOpen, RefusesWhatIsNotAnOpenableTerminal) {
    struct Case {
        const char* path;
        int error;
    };
    const Case cases[] = {
        {"/dev/null", ENOTTY},
        {"/nonexistent/ttyS0", ENOENT},
        {"/dev", EISDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(serialOpenPath(c.path), nullptr);
        EXPECT_EQ(lastError(), c.error);
    }
    EXPECT_EQ(serialOpenPath(nullptr), nullptr);
    EXPECT_EQ(lastError(), EINVAL);
}

TEST(SerialOpen, RefusesNamesThatAreNotComPorts) {
    const char* names[] = {"",        "COM",       "COM0",     "COMx",           "COM6x",      "COM 6",
                           "COM-1",   "COM06",     "COM257",   "COM99999999999", "LPT1",       "/dev/ttyS5",
                           "ttyS5",   "\\\\.\\",   "\\\\.\\COM", "\\\\?\\COM6",  "\\\\.\\LPT1", "\\\\.\\\\\\.\\COM6",
                           " COM6",   "COM6 "};
    for (const char* name : names) {
        SCOPED_TRACE(::testing::Message() << '"' << name << '"');
        EXPECT_EQ(serialOpen(name), nullptr);
        EXPECT_EQ(lastError(), ENOENT);
    }
}

TEST(SerialOpen, ComNamesReachTheirTtySDevice) {
    KORVANE_REQUIRE_PRIVATE_DEV();
    struct Case {
        const char* name;
        const char* device;
    };
    const Case cases[] = {
        {"COM6", "ttyS5"},
        {"\\\\.\\COM6", "ttyS5"},
        {"com1", "ttyS0"},
        {"\\\\.\\COM12", "ttyS11"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PtyPair pty;
        ASSERT_TRUE(pty.ok());
        std::string why;
        ASSERT_TRUE(sim::privateDevLink(c.device, pty.slave(), &why)) << why;
        SerialPort* port = serialOpen(c.name);
        ASSERT_NE(port, nullptr) << std::strerror(lastError());
        // This very pty is at the other end.
        const uint8_t byte = 0x3C;
        uint32_t written = 0;
        EXPECT_TRUE(serialWrite(port, &byte, 1, &written));
        EXPECT_EQ(pty.receive(1), std::vector<uint8_t>{0x3C});
        serialClose(port);
        EXPECT_TRUE(sim::privateDevRemove(c.device));
    }
}

// Writes a byte through port and tells whether it came out at pty's far end.
bool reaches(SerialPort* port, PtyPair& pty) {
    const uint8_t byte = 0x3C;
    uint32_t written = 0;
    return serialWrite(port, &byte, 1, &written) && pty.receive(1) == std::vector<uint8_t>{0x3C};
}

TEST(SerialOpen, KorvanePortNamesTheDeviceOfCom6UnderBothNames) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    ScopedEnv env("KORVANE_PORT", pty.slave());
    for (const char* name : {"COM6", "\\\\.\\COM6", "com6"}) {
        SCOPED_TRACE(name);
        SerialPort* port = serialOpen(name);
        ASSERT_NE(port, nullptr) << std::strerror(lastError());
        EXPECT_TRUE(reaches(port, pty));
        serialClose(port);
    }
}

TEST(SerialOpen, KorvanePortLeavesTheOtherComNamesAlone) {
    KORVANE_REQUIRE_PRIVATE_DEV();
    PtyPair board, other;
    ASSERT_TRUE(board.ok() && other.ok());
    std::string why;
    ASSERT_TRUE(sim::privateDevLink("ttyS4", other.slave(), &why)) << why;
    ScopedEnv env("KORVANE_PORT", board.slave());
    SerialPort* port = serialOpen("COM5");
    ASSERT_NE(port, nullptr) << std::strerror(lastError());
    EXPECT_TRUE(reaches(port, other));
    serialClose(port);
    EXPECT_TRUE(sim::privateDevRemove("ttyS4"));
}

// Whatever KORVANE_PORT names is opened like any port, and refused the same
// way; an empty value is no device, not a cue to fall back to ttyS5.
TEST(SerialOpen, AnEmptyOrUnusableKorvanePortIsRefused) {
    struct Case {
        const char* value;
        int error;
    };
    const Case cases[] = {{"", ENOENT}, {"/nonexistent/ttyUSB0", ENOENT}, {"/dev/null", ENOTTY}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << '"' << c.value << '"');
        ScopedEnv env("KORVANE_PORT", c.value);
        EXPECT_EQ(serialOpen("COM6"), nullptr);
        EXPECT_EQ(lastError(), c.error);
    }
}

// A second opener is refused while the port is open, and let in once it is
// closed. Root may open an exclusive terminal anyway, so the second opener is
// an ordinary user.
TEST(SerialOpen, IsExclusiveUntilClosed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to start a second opener as another user";
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    ASSERT_EQ(chmod(pty.slave().c_str(), 0666), 0);
    const auto otherUserOpens = [&pty] {
        const pid_t child = fork();
        if (child == 0) {
            if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(100);
            const int fd = open(pty.slave().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            _exit(fd >= 0 ? 0 : errno);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    SerialPort* port = serialOpenPath(pty.slave().c_str());
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(otherUserOpens(), EBUSY);
    serialClose(port);
    EXPECT_EQ(otherUserOpens(), 0);
}

// A forked child that cancels the waits on the port it inherited writes the
// descriptor it shares with the parent. The parent's waits may wake once,
// but must not return at once for ever after (the receive thread would spin).
TEST(SerialCancel, OneMadeByAForkedChildDoesNotCancelTheParentsWaits) {
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    SerialPort* port = serialOpenPath(pty.slave().c_str());
    ASSERT_NE(port, nullptr);
    Timeouts t;
    t.readTotalConstant = 100;
    ASSERT_TRUE(serialSetTimeouts(port, t));
    const pid_t child = fork();
    if (child == 0) {
        serialCancelWaits(port);
        _exit(0);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    waitpid(child, &status, 0);

    // At most the first wait is cut short; the others last their time.
    const uint64_t start = nowUs();
    for (int i = 0; i < 3; ++i) serialWaitInput(port, 100);
    uint8_t byte = 0;
    uint32_t got = 1;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(serialRead(port, &byte, 1, &got));
    EXPECT_EQ(got, 0u);
    EXPECT_GE(nowUs() - start, 400'000u) << "the waits returned at once";

    // A cancel of the parent's own still cuts them all short.
    serialCancelWaits(port);
    const uint64_t cancelled = nowUs();
    serialWaitInput(port, 1000);
    EXPECT_TRUE(serialRead(port, &byte, 1, &got));
    EXPECT_LT(nowUs() - cancelled, 500'000u);
    serialClose(port);
}

}  // namespace
}  // namespace korvane::platform
