#include "link/receiver.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>

#include "link/connection.h"
#include "link/dispatcher.h"
#include "platform/platform.h"
#include "platform/wait_word.h"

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

// A byte's time on the line: 10 bits at the line's rate.
constexpr uint64_t kByteTimeUs = 10u * 1000u * 1000u / kBaudRate;
constexpr uint64_t kBytesLeftToWaitFor = 2;

// One read takes at most this much of what the line holds.
constexpr uint32_t kReadCapacity = 256;

// Bytes read off the line since the receive thread started (by it or by
// requests), always with the read role held.
std::atomic<uint64_t> g_bytesRead{0};

// Who reads the line: the request whose answer is on its way, or else the
// receive thread. The request reads its own answer, as a single-threaded
// program would; meanwhile the receive thread stands aside, and every frame
// still goes through the same decoder and routing. Held while bytes are
// read and pushed, never while a thread waits for input.
std::mutex g_readRole;
Receiver* g_receiver = nullptr;  // the receive thread's, while it runs
std::atomic<uint64_t> g_lastByteUs{0};

// Bumped each time a request has read the line. While requests follow
// each other, they read everything the line brings (events too), and the
// receive thread keeps off the line: it sleeps a millisecond at a time, and
// goes back to the line once a whole one went by without a request reading
// it. Requests do not pay for waking it, and it does not wake with every
// answer.
std::atomic<uint32_t> g_requestReads{0};
constexpr uint32_t kStandAsideMs = 1;

// The receive thread, before it watches the line: false while requests
// read it themselves (it slept meanwhile).
bool lineIsOurs() {
    const uint32_t seen = g_requestReads.load();
    platform::sleepMs(kStandAsideMs);
    return g_requestReads.load() == seen;
}

// What the receiver waits for input now: the rest of a frame's read
// interval, or an idle round. 0: the frame under way is broken, and has
// been dropped. The read role is held.
uint32_t inputWaitMs(Receiver& receiver) {
    if (!receiver.inFrame()) return kIdleWaitMs;
    const uint32_t limit = quietLimitMs(g_lastByteUs.load(std::memory_order_relaxed));
    if (limit == 0) receiver.lineWentQuiet();
    return limit < kIdleWaitMs ? limit : kIdleWaitMs;
}

// Reads what the line holds and pushes it through the receiver; the read
// role is held. False when the read failed (*error: why).
bool readInput(Line* line, Receiver& receiver, int* error) {
    uint8_t bytes[kReadCapacity];
    uint32_t got = 0;
    const bool read = line->read(bytes, sizeof bytes, &got);
    g_bytesRead.fetch_add(got);
    if (!read) {
        *error = platform::lastError();
        return false;
    }
    if (got == 0 || !readerRunning()) return true;
    g_lastByteUs.store(platform::nowUs(), std::memory_order_relaxed);
    receiver.push(bytes, got);
    return true;
}
}  // namespace

bool readOwnAnswer(Line* line, std::atomic<uint32_t>& word, uint32_t doneValue, uint64_t deadlineUs,
                   size_t expectedBytes) {
    if (!g_receiver) return false;
    Receiver& receiver = *g_receiver;
    while (word.load() != doneValue && readerRunning() && !lineLost()) {
        const uint64_t now = platform::nowUs();
        if (now >= deadlineUs) break;
        const uint64_t leftMs = (deadlineUs - now + 999) / 1000;
        uint32_t limit = inputWaitMs(receiver);
        if (limit == 0) continue;
        if (leftMs < limit) limit = static_cast<uint32_t>(leftMs);
        if (!line->waitInput(limit)) continue;
        // A failed read is the receive thread's to handle: it finds the
        // line gone on its own next read.
        int error = 0;
        if (!readInput(line, receiver, &error)) break;
        // Part of a frame came: the rest takes its line time to come. One
        // sleep for most of it costs less than a wake for each byte; the
        // last bytes are waited for as before, so that the sleep's own
        // lateness (the timer's slack, the wake) does not delay the answer.
        if (receiver.inFrame() && receiver.frameBytes() + kBytesLeftToWaitFor < expectedBytes) {
            const uint64_t restUs = (expectedBytes - kBytesLeftToWaitFor - receiver.frameBytes()) * kByteTimeUs;
            const uint64_t nowUs = platform::nowUs();
            if (nowUs < deadlineUs) platform::waitWord(word, word.load(), std::min(restUs, deadlineUs - nowUs));
        }
    }
    g_requestReads.fetch_add(1);
    return true;
}

void forgetReading() {
    // A thread of the parent may have held the role; the receiver is the
    // parent's thread's, which the child does not have.
    new (&g_readRole) std::mutex;
    g_receiver = nullptr;
}

uint64_t linePosition(Line* line) {
    // With the role held nothing is being read: what left the line's queue
    // is counted.
    const int queued = line->queuedInput();
    return g_bytesRead.load() + (queued > 0 ? static_cast<uint64_t>(queued) : 0);
}

ReadRole::ReadRole() { g_readRole.lock(); }
ReadRole::~ReadRole() { g_readRole.unlock(); }

void Receiver::onFrame(const protocol::Frame& frame) {
    unit_.write();
    dispatchFrame(frame);
    unit_.write();  // what the handlers traced, after the frame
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
        {
            std::lock_guard role(g_readRole);
            g_receiver = &receiver;
        }
        uint32_t idleSince = g_requestReads.load();
        while (readerRunning()) {
            Line* line = currentLine();
            if (lineLost()) {
                // Without the role, so that requests fail at once meanwhile;
                // its trace in a unit of its own, as the receiver's may be
                // in a request's hands as soon as the line is back.
                TraceBuffer<256> unit;
                awaitLine(line);
                continue;
            }
            // Requests have read the line since the receive thread last
            // watched it: it keeps off while they go on.
            if (g_requestReads.load() != idleSince && !lineIsOurs()) continue;
            std::unique_lock role(g_readRole);
            const uint32_t limit = inputWaitMs(receiver);
            const uint64_t readBefore = g_bytesRead.load();
            idleSince = g_requestReads.load();
            role.unlock();
            // The wait tells whether input is there: no look at the input
            // queue before the read, which would cost a system call.
            if (limit == 0 || !line->waitInput(limit)) continue;
            role.lock();
            // A request read what was there meanwhile: a read now would wait.
            if (g_bytesRead.load() != readBefore) continue;
            int error = 0;
            if (!readInput(line, receiver, &error)) {
                // The line went away: a frame it cut off is broken, and the
                // connection waits for the line to come back.
                if (receiver.inFrame()) receiver.lineWentQuiet();
                if (readerRunning()) loseLine(line, error);
            }
        }
        std::lock_guard role(g_readRole);
        g_receiver = nullptr;
    }
    trace("Thread End.");
    traceFlush();
}

}  // namespace korvane::link
