#include "link/receiver.h"

#include "link/connection.h"
#include "link/dispatcher.h"
#include "platform/platform.h"

namespace korvane::link {

namespace {
// How long an idle wait for input lasts before the thread looks at its
// running flag again. The wait ends as soon as input arrives, and Disconnect
// cuts it short, so its length costs neither latency nor a slow stop; a
// short wait would only cost wake-ups (a 1 ms wait costs about 2 % of a core
// on a virtual machine).
constexpr uint32_t kIdleWaitMs = 100;

// One read takes at most this much of what the line holds.
constexpr uint32_t kReadCapacity = 256;
}  // namespace

void Receiver::onFrame(const protocol::Frame& frame) {
    unit_.write();
    DispatchFrame(frame);
    unit_.write();  // what the handlers traced, after the frame
}

void Receiver::onDrop(protocol::Drop reason) {
    // Noise and a restarted frame belong to the trace of the frame that
    // follows; every other drop ends its frame's trace.
    if (reason != protocol::Drop::Noise && reason != protocol::Drop::Restarted) unit_.write();
}

void ReaderThread(void*) {
    trace("Thread Start.");
    traceFlush();
    if (enterReading()) {
        Receiver receiver;
        uint8_t bytes[kReadCapacity];
        while (readerRunning()) {
            Line* line = currentLine();
            // The wait tells whether input is there: no look at the input
            // queue before the read, which would cost a system call.
            if (!line->waitInput(kIdleWaitMs)) continue;
            uint32_t got = 0;
            if (!line->read(bytes, sizeof bytes, &got)) {
                platform::sleepMs(1);  // a port that vanished costs no more than an idle one
                continue;
            }
            if (readerRunning()) receiver.push(bytes, got);
        }
    }
    trace("Thread End.");
    traceFlush();
}

}  // namespace korvane::link
