#include "link/tunnel.h"

#include <cstring>

#include "link/connection.h"
#include "link/link_lock.h"
#include "link/quiet_items.h"
#include "link/receiver.h"
#include "link/response_slot.h"
#include "link/transaction.h"
#include "protocol/frame_codec.h"
#include "protocol/items.h"
#include "platform/platform.h"

namespace korvane::link {

namespace {
constexpr size_t kBufferSize = 128;
constexpr size_t kShortestInnerFrame = 7;  // F1, header, one data byte, crc, F2
constexpr protocol::Header kRelayHeader{protocol::device::kRelay, protocol::command::kRelay, 0x01};
}  // namespace

int tunnelTransaction(const uint8_t* innerFrame, int innerLength, uint8_t* answer, int* length) {
    LinkGuard guard;  // re-entered: the calling export holds it already
    if (!guard.owns()) return kNotConnected;
    TunnelSlot& slot = tunnelSlot();
    slot.reset();
    if (!currentLine()) return kNotConnected;
    if (!innerFrame || !answer || !length) return kNullPointer;
    // The relay payload is five header bytes, the inner frame and the CRC,
    // all in one 128-byte buffer; a longer inner frame is refused unsent
    // (the pack's exports send at most 8 bytes).
    if (innerLength < 0 || static_cast<size_t>(innerLength) > kBufferSize - 6) return kOutOfRange;

    const size_t inner = static_cast<size_t>(innerLength);
    const uint16_t escaped = protocol::escapedLength(innerFrame, inner);
    // The relay's data: the inner frame's stuffed length (low byte first),
    // then the inner frame.
    uint8_t data[kBufferSize] = {};
    data[0] = static_cast<uint8_t>(escaped & 0xFF);
    data[1] = static_cast<uint8_t>(escaped >> 8);
    std::memcpy(data + 2, innerFrame, inner);
    uint8_t frame[protocol::wireCapacity(kBufferSize)];
    const size_t frameLength = protocol::encode(frame, sizeof frame, kRelayHeader, data, 2 + inner);
    waitOutQuietTime(kRelayHeader, data, 2 + inner);
    const uint64_t deadline = platform::nowUs() + uint64_t{kRelayTimeoutMs} * 1000u;
    {
        const ReadRole role;  // from before the write, as for any request
        slot.opensAt(linePosition(currentLine()));
        wentOnLine(kRelayHeader, data, 2 + inner);
        if (const int written = writeFrame(frame, frameLength); written != kOk) {
            notOnLine();
            return written;
        }
        readOwnAnswer(currentLine(), slot.word(), TunnelSlot::kDone, deadline);
    }
    const uint64_t now = platform::nowUs();
    if (slot.wait(now < deadline ? static_cast<uint32_t>((deadline - now) / 1000u) : 0) != kWaitSignalled) {
        noteUnanswered();
        return kNoAnswer;
    }

    uint8_t stored[kTunnelAnswerCapacity];
    size_t storedCount = 0;
    const int status = slot.take(stored, sizeof stored, &storedCount);
    if (status != kOk) return status;
    if (storedCount < kShortestInnerFrame) return kRelayMalformed;
    // The whole answer must fit the caller's buffer (its markers and CRC are
    // checked at the far end); a larger one answers no request of ours.
    const size_t capacity = *length > 0 ? static_cast<size_t>(*length) : 0;
    if (storedCount > capacity) return kRelayMalformed;
    std::memcpy(answer, stored, storedCount);
    if (answer[0] != protocol::kStartMarker || answer[storedCount - 1] != protocol::kEndMarker) return kRelayMalformed;
    if (protocol::crc8(answer + 1, storedCount - 3) != answer[storedCount - 2]) return kRelayCrc;
    *length = static_cast<int>(storedCount);
    return status;
}

void onRelayFrame(const protocol::Frame& frame) {
    if (!takeAnswer(kRelayHeader)) return;  // the late answer of a relay request that went unanswered
    TunnelSlot& slot = tunnelSlot();
    if (frame.count >= 2) slot.complete(kOk, frame.data + 1, frame.count - 1, frame.start);
    else slot.signal(frame.start);
}

}  // namespace korvane::link
