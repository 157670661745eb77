#include "link/acknowledgements.h"

#include <algorithm>
#include <atomic>
#include <iterator>

#include "link/connection.h"
#include "link/link_lock.h"
#include "link/trace.h"
#include "link/transaction.h"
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
    uint8_t payload[8] = {};
    std::copy(std::begin(protocol::kPortChangeAcknowledgement), std::end(protocol::kPortChangeAcknowledgement),
              payload);
    uint8_t frame[16];
    if (WritePayload(payload, sizeof protocol::kPortChangeAcknowledgement, frame, sizeof frame) == kOk) {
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
