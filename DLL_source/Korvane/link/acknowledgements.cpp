#include "link/acknowledgements.h"

#include <atomic>

#include "link/connection.h"
#include "link/link_lock.h"
#include "link/trace.h"
#include "link/transaction.h"
#include "protocol/frame_codec.h"
#include "protocol/routes.h"

namespace korvane::link {

namespace {
// Acknowledgements that wait for the line: more than a request that runs
// into its time limit holds it for, at line rate.
constexpr unsigned kLongestQueue = 2048;

std::atomic<unsigned> g_waiting{0};
std::atomic<unsigned> g_dropped{0};

// The acknowledgement: the event frame sent back with the value 01, no
// answer awaited.
void sendOne() {
    if (!currentLine()) return;  // the connection it belonged to has ended
    constexpr const uint8_t* ack = protocol::kPortChangeAcknowledgement;
    uint8_t frame[protocol::wireCapacity(1)];
    if (writeFrame(frame, protocol::encode(frame, sizeof frame, {ack[0], ack[1], ack[2]}, ack + 3, 1)) == kOk) {
        trace("PoE_EventPortChange response\n");
        traceFlush();
    }
}
}  // namespace

bool acknowledgementsWaiting() { return g_waiting.load() > 0; }

void sendWaitingAcknowledgements() {
    // Counted down after each is sent: until then it still waits, for
    // whoever looks.
    while (g_waiting.load() > 0) {
        sendOne();
        g_waiting.fetch_sub(1);
    }
}

void acknowledgePortChange() {
    if (g_waiting.load() >= kLongestQueue) {
        g_dropped.fetch_add(1);
        return;
    }
    g_waiting.fetch_add(1);
    if (linkLock().tryLock()) LinkGuard::release(false);  // sends it on the way out
}

unsigned takeDroppedAcknowledgements() { return g_dropped.exchange(0); }

}  // namespace korvane::link
