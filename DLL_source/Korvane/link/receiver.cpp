#include "link/receiver.h"

#include <atomic>

#include "link/connection.h"
#include "link/dispatcher.h"
#include "link/link_lock.h"
#include "link/response_slot.h"
#include "platform/platform.h"

namespace korvane::link {

namespace {
// How long an idle wait for input lasts before the thread looks at its
// running flag again. The wait ends as soon as input arrives, and Disconnect
// cuts it short, so its length costs neither latency nor a slow stop; a
// short wait would only cost wake-ups (a 1 ms wait costs about 2 % of a core
// on a virtual machine).
constexpr uint32_t kIdleWaitMs = 100;

// A frame whose next byte takes longer than the line's read interval is
// broken: the wait inside a frame is cut to the time left of the interval.
uint32_t quietLimitMs(uint64_t lastByteUs) {
    const uint64_t quietMs = (platform::nowUs() - lastByteUs) / 1000u;
    return quietMs >= kReadIntervalMs ? 0 : static_cast<uint32_t>(kReadIntervalMs - quietMs);
}

// One read takes at most this much of what the line holds.
constexpr uint32_t kReadCapacity = 256;

// Bytes the receive thread has read since it started, and a count that is
// odd while a read is taking bytes off the line: between the two, bytes that
// left the line's queue are not counted yet.
std::atomic<uint64_t> g_bytesRead{0};
std::atomic<uint32_t> g_readsUnderWay{0};
}  // namespace

uint64_t linePosition(Line* line) {
    for (uint32_t round = 1;; ++round) {
        const uint32_t before = g_readsUnderWay.load();
        if ((before & 1u) == 0) {
            const int queued = line->queuedInput();
            const uint64_t read = g_bytesRead.load();
            if (g_readsUnderWay.load() == before) return read + (queued > 0 ? static_cast<uint64_t>(queued) : 0);
        }
        // A read is taking what is there: it returns at once.
        if (round % 64 == 0) platform::sleepMs(1);
        else relaxWhileSpinning();
    }
}

void Receiver::onFrame(const protocol::Frame& frame) {
    unit_.write();
    dispatchFrame(frame);
    unit_.write();  // what the handlers traced, after the frame
    // An answer that ended its request's turn: the next request goes on the
    // line now, its trace after the answer's.
    linkLock().handOverAnswered();
}

void Receiver::onDrop(protocol::Drop reason) {
    // Noise and a restarted frame belong to the trace of the frame that
    // follows; every other drop ends its frame's trace.
    if (reason != protocol::Drop::Noise && reason != protocol::Drop::Restarted) unit_.write();
}

void readerThread(void*) {
    trace("Thread Start.");
    traceFlush();
    // Before Connect sees the thread running, so that no request reads the
    // count of an earlier connection.
    g_bytesRead.store(0);
    if (enterReading()) {
        Receiver receiver;  // counts positions from 0, as g_bytesRead
        uint8_t bytes[kReadCapacity];
        uint64_t lastByteUs = 0;
        while (readerRunning()) {
            Line* line = currentLine();
            if (lineLost()) {
                awaitLine(line);
                continue;
            }
            const bool inFrame = receiver.inFrame();
            const uint32_t limit = inFrame ? quietLimitMs(lastByteUs) : kIdleWaitMs;
            // The wait tells whether input is there: no look at the input
            // queue before the read, which would cost a system call.
            if (limit == 0 || !line->waitInput(limit < kIdleWaitMs ? limit : kIdleWaitMs)) {
                if (inFrame && quietLimitMs(lastByteUs) == 0) receiver.lineWentQuiet();
                continue;
            }
            uint32_t got = 0;
            g_readsUnderWay.fetch_add(1);
            const bool read = line->read(bytes, sizeof bytes, &got);
            g_bytesRead.fetch_add(got);
            g_readsUnderWay.fetch_add(1);
            if (!read) {
                // The line went away: a frame it cut off is broken, and the
                // connection waits for the line to come back.
                const int error = platform::lastError();
                if (receiver.inFrame()) receiver.lineWentQuiet();
                if (readerRunning()) loseLine(line, error);
                continue;
            }
            if (got == 0 || !readerRunning()) continue;
            lastByteUs = platform::nowUs();
            receiver.push(bytes, got);
        }
    }
    trace("Thread End.");
    traceFlush();
}

}  // namespace korvane::link
