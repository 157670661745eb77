// The Win32 serial port of the platform layer, on COM6 as Wine (or Windows)
// provides it, with the peer's board on the far end.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <thread>

#include "link/connection.h"
#include "link/serial_line.h"
#include "peer_line.h"
#include "platform/platform.h"

namespace korvane::platform {
namespace {

using korvane::wine::peer;
using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The library's time-outs: a one-byte read gives up after 600 ms.
constexpr Timeouts kLibraryTimeouts{500, 100, 500, 0, 1500};

class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override { peer("reset"); }
    void TearDown() override {
        serialClose(port);
        link::disconnect();
    }

    // COM6 with the library's line settings and time-outs.
    void open(const Timeouts& timeouts = kLibraryTimeouts) {
        port = serialOpen("COM6");
        ASSERT_NE(port, nullptr) << "error " << lastError();
        LineSettings line;
        ASSERT_TRUE(serialGetSettings(port, line));
        line.baudRate = 115200;
        ASSERT_TRUE(serialSetSettings(port, line));
        ASSERT_TRUE(serialSetTimeouts(port, timeouts));
    }

    SerialPort* port = nullptr;
};

TEST_F(SerialPortTest, OpensCom6ByBothNamesAndNothingElse) {
    struct Case {
        const char* name;
        bool opens;
    } cases[] = {
        {"COM6", true}, {"\\\\.\\COM6", true}, {"COM9", false}, {"\\\\.\\COM9", false}, {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SerialPort* p = serialOpen(c.name);
        EXPECT_EQ(p != nullptr, c.opens);
        if (p == nullptr) {
            EXPECT_NE(lastError(), 0);
        }
        serialClose(p);
    }
    EXPECT_EQ(serialOpen(nullptr), nullptr);
}

// Sets KORVANE_PORT (or unsets it, for null) for one scope.
class ScopedPortVariable {
public:
    explicit ScopedPortVariable(const wchar_t* value) { SetEnvironmentVariableW(L"KORVANE_PORT", value); }
    ~ScopedPortVariable() { SetEnvironmentVariableW(L"KORVANE_PORT", nullptr); }
    ScopedPortVariable(const ScopedPortVariable&) = delete;
    ScopedPortVariable& operator=(const ScopedPortVariable&) = delete;
};

// KORVANE_PORT names the board's port in place of COM6, by either name, at
// each open; a value that is no COM port name opens nothing. COM9 does not
// exist here, so a value that leads there fails although COM6 is free.
TEST_F(SerialPortTest, KorvanePortNamesTheBoardsPortAtEachOpen) {
    struct Case {
        const wchar_t* value;
        DWORD error;  // 0: COM6 opens
    } cases[] = {
        {nullptr, 0},
        {L"COM6", 0},
        {L"\\\\.\\COM6", 0},
        {L"com6", 0},
        {L"COM9", ERROR_FILE_NOT_FOUND},
        {L"\\\\.\\COM12", ERROR_FILE_NOT_FOUND},
        {L"", ERROR_INVALID_NAME},
        {L"/dev/ttyS5", ERROR_INVALID_NAME},
        {L"COM0", ERROR_INVALID_NAME},
        {L"COM06", ERROR_INVALID_NAME},
        {L"COM256", ERROR_INVALID_NAME},
        {L"COM6 ", ERROR_INVALID_NAME},
        {L"C\u00d6M6", ERROR_INVALID_NAME},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value == nullptr ? "unset" : testing::PrintToString(std::wstring(c.value)));
        ScopedPortVariable variable(c.value);
        for (const char* name : {"COM6", "\\\\.\\COM6"}) {
            SerialPort* p = serialOpen(name);
            EXPECT_EQ(p != nullptr, c.error == 0) << name;
            if (p == nullptr) {
                // Wine says "path not found" where Windows says "file not found".
                const bool missing = lastError() == ERROR_FILE_NOT_FOUND || lastError() == ERROR_PATH_NOT_FOUND;
                EXPECT_TRUE(c.error == ERROR_FILE_NOT_FOUND ? missing : lastError() == static_cast<int>(c.error))
                    << name << ": error " << lastError();
            }
            serialClose(p);
        }
    }
    // Connect reads it too; a path opens what it names.
    {
        ScopedPortVariable variable(L"COM9");
        EXPECT_EQ(link::connectDefaultPort(), -1);
        SerialPort* named = serialOpenPath("COM6");
        EXPECT_NE(named, nullptr) << "error " << lastError();
        serialClose(named);
    }
    EXPECT_EQ(link::connectDefaultPort(), 1);
}

// One open of a port at a time, by whichever name, even where the driver
// lets a second open through (Wine's does): the second is refused as
// Windows refuses a port that is open elsewhere. The claim lives as long as
// the port is open, also after the thread that opened it has ended.
TEST_F(SerialPortTest, AnOpenPortIsRefusedToASecondOpenUntilItIsClosed) {
    std::thread opener([this] { port = serialOpen("COM6"); });
    opener.join();
    ASSERT_NE(port, nullptr) << "error " << lastError();
    for (const char* name : {"COM6", "\\\\.\\COM6", "com6"}) {
        SerialPort* second = serialOpen(name);
        EXPECT_EQ(second, nullptr) << name;
        EXPECT_EQ(lastError(), ERROR_ACCESS_DENIED) << name;
        serialClose(second);
    }
    {
        // Through KORVANE_PORT it is the same port.
        ScopedPortVariable variable(L"COM6");
        EXPECT_EQ(serialOpen("COM6"), nullptr);
        EXPECT_EQ(lastError(), ERROR_ACCESS_DENIED);
        EXPECT_EQ(link::connectDefaultPort(), -1);
        EXPECT_EQ(lastError(), ERROR_ACCESS_DENIED);
    }
    // A refused open leaves the holder's line as it was.
    uint32_t written = 0;
    const uint8_t byte = 0x5A;
    EXPECT_TRUE(serialWrite(port, &byte, 1, &written));
    serialClose(port);
    port = serialOpen("COM6");
    EXPECT_NE(port, nullptr) << "error " << lastError();
}

// What Connect leaves in the driver, read back through GetCommState and
// GetCommTimeouts on the library's own handle.
TEST_F(SerialPortTest, ConnectLeavesTheDocumentedSettingsAndTimeoutsInTheDriver) {
    ASSERT_EQ(link::connectDefaultPort(), 1);
    // Connect puts the library on the serial port.
    ASSERT_NE(link::currentLine(), nullptr);
    SerialPort* connected = static_cast<link::SerialLine*>(link::currentLine())->port();
    ASSERT_NE(connected, nullptr);
    LineSettings line;
    line.parity = line.twoStopBits = true;
    ASSERT_TRUE(serialGetSettings(connected, line));
    EXPECT_EQ(line.baudRate, 115200u);
    EXPECT_EQ(line.dataBits, 8);
    EXPECT_FALSE(line.parity);
    EXPECT_FALSE(line.twoStopBits);
    // DTR and RTS are not checked: a pseudo-terminal has no modem lines,
    // and Wine reports them as on whatever was asked for.
    Timeouts t;
    ASSERT_TRUE(serialGetTimeouts(connected, t));
    EXPECT_EQ(t.readInterval, 500u);
    EXPECT_EQ(t.readTotalMultiplier, 100u);
    EXPECT_EQ(t.readTotalConstant, 500u);
    EXPECT_EQ(t.writeTotalMultiplier, 0u);
    EXPECT_EQ(t.writeTotalConstant, 1500u);
}

TEST_F(SerialPortTest, AOneByteReadTimesOutOrReturnsTheByteThatComes) {
    open();
    uint8_t byte = 0;
    uint32_t got = 7;
    auto start = Clock::now();
    ASSERT_TRUE(serialRead(port, &byte, 1, &got));
    EXPECT_EQ(got, 0u);
    EXPECT_GE(msSince(start), 500);
    EXPECT_LT(msSince(start), 3000);

    peer("raw 100 5A");
    start = Clock::now();
    ASSERT_TRUE(serialRead(port, &byte, 1, &got));
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(byte, 0x5A);
    EXPECT_LT(msSince(start), 600);
}

TEST_F(SerialPortTest, WaitingForInputEndsWhenInputArrives) {
    open();
    auto start = Clock::now();
    EXPECT_FALSE(serialWaitInput(port, 300));
    EXPECT_GE(msSince(start), 250);
    EXPECT_EQ(serialQueuedInput(port), 0);

    peer("raw 100 01 02 03");
    start = Clock::now();
    EXPECT_TRUE(serialWaitInput(port, 5000));
    EXPECT_LT(msSince(start), 2500);
    const auto queuedBy = Clock::now() + std::chrono::seconds(2);
    while (serialQueuedInput(port) < 3 && Clock::now() < queuedBy) Sleep(5);
    EXPECT_EQ(serialQueuedInput(port), 3);
    ASSERT_TRUE(serialPurge(port));
    EXPECT_EQ(serialQueuedInput(port), 0);
}

// A wait ends at once. A read that already waits in the driver is cut
// short where the system can cancel it (Windows), and ends with its own
// time-out at the latest (Wine).
TEST_F(SerialPortTest, CancellingEndsWaitsAndReadsAtOnceAndForGood) {
    open();
    std::thread waiter([&] { serialWaitInput(port, 20000); });
    std::thread reader([&] {
        uint8_t byte = 0;
        uint32_t got = 7;
        EXPECT_TRUE(serialRead(port, &byte, 1, &got));
        EXPECT_EQ(got, 0u);
    });
    Sleep(200);
    const auto start = Clock::now();
    serialCancelWaits(port);
    waiter.join();
    reader.join();
    EXPECT_LT(msSince(start), 3000);

    // From now on neither waits at all.
    const auto again = Clock::now();
    EXPECT_FALSE(serialWaitInput(port, 5000));
    uint8_t byte = 0;
    uint32_t got = 7;
    EXPECT_TRUE(serialRead(port, &byte, 1, &got));
    EXPECT_EQ(got, 0u);
    EXPECT_LT(msSince(again), 1000);
}

TEST_F(SerialPortTest, AWrittenFrameReachesTheBoardWhole) {
    open();
    const uint8_t frame[] = {0xF1, 0x00, 0x02, 0x01, 0xAC, 0xF2};
    uint32_t written = 0;
    ASSERT_TRUE(serialWrite(port, frame, sizeof frame, &written));
    EXPECT_EQ(written, sizeof frame);
    const auto start = Clock::now();
    std::string received;
    while ((received = peer("received")).size() < 17 && msSince(start) < 3000) Sleep(10);
    EXPECT_EQ(received, "F1 00 02 01 AC F2");
}

}  // namespace
}  // namespace korvane::platform
