#include "link/connection.h"

#include <atomic>
#include <cstdio>
#include <new>

#include "link/line_gate.h"
#include "link/receiver.h"
#include "link/serial_line.h"
#include "link/trace.h"
#include "platform/platform.h"

namespace korvane::link {

namespace {
// The running flag, as a small state machine so that a stop requested before
// the thread got to run cannot be overwritten by the thread's own "running".
enum ReaderState : int { kIdle, kRunning, kStopping };

std::atomic<Line*> g_line{nullptr};
// The line of Connect: one port at a time, so one object, made nowhere on
// the heap.
SerialLine g_serialLine;
// A line handed over by connectLine, owned until its connection ends.
std::unique_ptr<Line> g_givenLine;
std::atomic<int> g_readerState{kIdle};
platform::Thread* g_reader = nullptr;
// Set in a forked child while it still holds the parent's connection: copies
// of the parent's descriptors, and a receive thread that exists only in the
// parent. The child does not own them: ending them there must not stop the
// parent's thread, wake its waits or change its line.
std::atomic<bool> g_inherited{false};
// The line went away and has not come back yet.
std::atomic<bool> g_lost{false};
// The receive thread's next wait for a line that went away. It starts short,
// so that a daemon restarted at once is found at once, and doubles up to a
// slow poll: a path or a socket looked at once a second costs nothing while
// idle, and a daemon without its line (which tries its own once a second)
// gets one connection a second from each waiting program, not more.
constexpr uint32_t kFirstReturnWaitMs = 50;
constexpr uint32_t kLongestReturnWaitMs = 1000;
uint32_t g_returnWaitMs = kFirstReturnWaitMs;

constexpr uint32_t kStartWaitMs = 5000;

// Runs in the child after fork(), on its only thread.
void forgetParentConnection() {
    // A thread of the parent may have held the line when the process forked,
    // or waited for it; no thread of the child will ever let go of it.
    forgetLineWaiters();
    forgetReading();
    g_inherited.store(g_reader != nullptr || g_line.load() != nullptr);
}

void stopReader() {
    if (!g_reader) return;
    if (g_inherited.load()) {
        platform::threadAbandon(g_reader);
        g_reader = nullptr;
        return;
    }
    g_readerState.store(kStopping);
    // Wakes the thread from its idle wait or a read, so that it sees the
    // request at once instead of after its time-out.
    g_line.load()->cancelWaits();
    platform::threadJoin(g_reader);
    g_reader = nullptr;
}

void closePort() {
    // With the line held, so that no request, acknowledgement or callback is
    // halfway through a write when the port goes away.
    LinkGuard guard;  // re-entered: Connect or Disconnect holds it
    Line* line = g_line.exchange(nullptr);
    g_lost.store(false);
    if (line && g_inherited.load())
        line->abandon();
    else if (line)
        line->close();
    g_givenLine.reset();
    g_inherited.store(false);
}

int failConfiguration(platform::SerialPort* port, const char* what) {
    trace("%s failed with error %d.\n", what, platform::lastError());
    traceFlush();
    platform::serialClose(port);
    return -1;
}

// Starts readerThread on a line that is ready for use.
int startReading(Line* line) {
    static const bool forkHandled = (platform::atForkChild(forgetParentConnection), true);
    (void)forkHandled;
    g_line.store(line);
    g_lost.store(false);
    g_readerState.store(kIdle);
    g_reader = platform::threadStart(readerThread, nullptr);
    if (!g_reader) {
        trace("_beginthreadex() Failed!!!\r\n");
        traceFlush();
        closePort();
        return -5;
    }
    // Made after the objects the thread uses, so destroyed before them: a
    // host that unloads the library while connected must not leave the
    // thread running its code.
    static const struct StopAtUnload {
        ~StopAtUnload() { stopReader(); }
    } stopAtUnload;
    int priority = 0;
    if (platform::threadRaisePriority(g_reader, &priority))
        trace("Current thread priority is 0x%x\r\n", static_cast<unsigned>(priority));
    else
        trace("Set Thread Priority failed!!!\r\n");
    traceFlush();

    const uint32_t start = platform::nowMs();
    while (g_readerState.load() != kRunning) {
        if (static_cast<uint32_t>(platform::nowMs() - start) > kStartWaitMs) break;
        platform::sleepMs(1);
    }
    return 1;
}

// The line's time-outs, on the serial port and through the service alike.
void setLineTimeouts(platform::Timeouts& timeouts) {
    timeouts.readInterval = kReadIntervalMs;
    timeouts.readTotalMultiplier = 100;
    timeouts.readTotalConstant = 500;
    timeouts.writeTotalMultiplier = 0;
    timeouts.writeTotalConstant = 1500;
}

int failOpen() {
    trace("CreateFile failed with error %d.\n", platform::lastError());
    traceFlush();
    return -1;
}

// Through the service that holds the line, where the name leads there: 1,
// -1 or -5; 0 when it leads to a serial port instead.
int connectThroughService(const char* name, bool isPath) {
    platform::Timeouts timeouts;
    setLineTimeouts(timeouts);
    Line* line = nullptr;
    switch (platform::serviceOpen(name, isPath, timeouts, &line)) {
        case platform::ServiceRoute::NotThere: return 0;
        case platform::ServiceRoute::Failed: return failOpen();
        case platform::ServiceRoute::Open: break;
    }
    // The service holds the line's settings; nothing waits on a fresh
    // connection but the board's new frames.
    trace("Connect to COM%d.\r\n", kPortNumber);
    g_givenLine.reset(line);
    return startReading(line);
}

// Configures an open port and starts readerThread on it: the part of Connect
// after the port was opened.
int startOn(platform::SerialPort* port) {
    trace("Connect to COM%d.\r\n", kPortNumber);

    platform::LineSettings line;
    if (!platform::serialGetSettings(port, line)) return failConfiguration(port, "GetCommState");
    line.baudRate = kBaudRate;
    line.dataBits = 8;
    line.parity = false;
    line.twoStopBits = false;
    line.dtr = false;
    line.rts = false;
    if (!platform::serialSetSettings(port, line)) return failConfiguration(port, "SetCommState");

    platform::Timeouts timeouts;
    if (!platform::serialGetTimeouts(port, timeouts)) return failConfiguration(port, "GetCommTimeouts");
    setLineTimeouts(timeouts);
    if (!platform::serialSetTimeouts(port, timeouts)) return failConfiguration(port, "SetCommTimeouts");

    if (!platform::serialPurge(port)) trace("PurgeComm failed with error %d.\n", platform::lastError());

    g_serialLine.use(port);
    return startReading(&g_serialLine);
}

// Ends an earlier connection, as Connect does before it opens the port again.
// The caller holds the line.
void endEarlierConnection() {
    stopReader();
    closePort();
}
}  // namespace

Line* currentLine() { return g_line.load(std::memory_order_acquire); }

bool lineLost() { return g_lost.load(std::memory_order_acquire); }

void loseLine(Line* line, int error) {
    g_lost.store(true, std::memory_order_release);
    trace("Line lost with error %d.\r\n", error);
    traceFlush();
    line->drop();
    g_returnWaitMs = kFirstReturnWaitMs;
}

bool awaitLine(Line* line) {
    const uint32_t waitMs = g_returnWaitMs;
    g_returnWaitMs = waitMs * 2 < kLongestReturnWaitMs ? waitMs * 2 : kLongestReturnWaitMs;
    if (!line->reopen(waitMs)) return false;
    g_lost.store(false, std::memory_order_release);
    trace("Line restored.\r\n");
    traceFlush();
    return true;
}

bool readerRunning() { return g_readerState.load(std::memory_order_relaxed) == kRunning; }

bool enterReading() {
    int expected = kIdle;
    return g_readerState.compare_exchange_strong(expected, kRunning);
}

// Connect and Disconnect hold the line from start to end. A request in flight
// then ends, with its answer, before the receive thread is stopped; no
// request starts between stopping the thread and closing the port; and two
// threads that change the connection at once take turns instead of stopping
// and freeing the same thread twice. The receive thread never waits for
// the line, so joining it while holding it cannot deadlock.
int connectDefaultPort() {
    LinkGuard guard(LinkGuard::For::Connect);
    platform::traceOpen();
    endEarlierConnection();

    char name[260] = {};
    std::snprintf(name, sizeof name, "COM%d", kPortNumber);
    if (const int result = connectThroughService(name, false); result != 0) return result;
    platform::SerialPort* port = platform::serialOpen(name);
    if (!port) {
        std::snprintf(name, sizeof name, "\\\\.\\COM%d", kPortNumber);
        port = platform::serialOpen(name);
    }
    if (!port) return failOpen();
    return startOn(port);
}

int connectPath(const char* path) {
    LinkGuard guard(LinkGuard::For::Connect);
    platform::traceOpen();
    endEarlierConnection();
    if (const int result = connectThroughService(path, true); result != 0) return result;
    platform::SerialPort* port = platform::serialOpenPath(path);
    if (!port) return failOpen();
    return startOn(port);
}

int connectLine(std::unique_ptr<Line> line) {
    LinkGuard guard(LinkGuard::For::Connect);
    platform::traceOpen();
    endEarlierConnection();
    trace("Connect to COM%d.\r\n", kPortNumber);
    traceFlush();
    g_givenLine = std::move(line);
    return startReading(g_givenLine.get());
}

int disconnect() {
    trace("Disconnect.\r\n");
    traceFlush();
    LinkGuard guard(LinkGuard::For::Disconnect);
    endEarlierConnection();
    return platform::traceClose();
}

}  // namespace korvane::link
