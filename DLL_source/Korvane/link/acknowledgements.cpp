#include "link/acknowledgements.h"

#include "link/connection.h"
#include "link/trace.h"
#include "link/transaction.h"
#include "protocol/frame_codec.h"
#include "protocol/routes.h"

namespace korvane::link {

// The acknowledgement: the event frame sent back with the value 01, no
// answer awaited.
void writeAcknowledgement() {
    if (!currentLine()) return;  // the connection it belonged to has ended
    constexpr const uint8_t* ack = protocol::kPortChangeAcknowledgement;
    uint8_t frame[protocol::wireCapacity(1)];
    if (writeFrame(frame, protocol::encode(frame, sizeof frame, {ack[0], ack[1], ack[2]}, ack + 3, 1)) == kOk) {
        trace("PoE_EventPortChange response\n");
        traceFlush();
    }
}

}  // namespace korvane::link
