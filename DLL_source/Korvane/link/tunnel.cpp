#include "link/tunnel.h"

#include <cstring>

#include "link/connection.h"
#include "link/line_gate.h"
#include "link/transaction.h"
#include "protocol/frame_codec.h"
#include "protocol/items.h"

namespace korvane::link {

namespace {
constexpr size_t kBufferSize = 128;
constexpr size_t kShortestInnerFrame = 7;
// A relayed answer from the battery pack (the relay keeps up to 1023 bytes).
constexpr size_t kTunnelAnswerCapacity = 1024;  // F1, header, one data byte, crc, F2
constexpr protocol::Header kRelayHeader{protocol::device::kRelay, protocol::command::kRelay, 0x01};
}  // namespace

int tunnelTransaction(const uint8_t* innerFrame, int innerLength, uint8_t* answer, int* length) {
    if (!innerFrame || !answer || !length ||
        // The relay payload is five header bytes, the inner frame and the
        // CRC, all in one 128-byte buffer; a longer inner frame is refused
        // unsent (the pack's exports send at most 8 bytes).
        innerLength < 0 || static_cast<size_t>(innerLength) > kBufferSize - 6) {
        const LinkGuard guard;  // refused in turn, after the connection's own check
        if (!guard.owns() || !currentLine()) return kNotConnected;
        return !innerFrame || !answer || !length ? kNullPointer : kOutOfRange;
    }
    if (lineLost()) return kWriteFailed;

    const size_t inner = static_cast<size_t>(innerLength);
    const uint16_t escaped = protocol::escapedLength(innerFrame, inner);
    // The relay's data: the inner frame's stuffed length (low byte first),
    // then the inner frame.
    uint8_t data[kBufferSize] = {};
    data[0] = static_cast<uint8_t>(escaped & 0xFF);
    data[1] = static_cast<uint8_t>(escaped >> 8);
    std::memcpy(data + 2, innerFrame, inner);
    uint8_t frame[protocol::wireCapacity(kBufferSize)];
    uint8_t stored[kTunnelAnswerCapacity];
    Exchange exchange{kRelayHeader, frame, 0, data, 2 + inner, stored, sizeof stored};
    exchange.length = protocol::encode(frame, sizeof frame, kRelayHeader, data, 2 + inner);
    const int status = request(exchange);
    if (status != kOk) return status;

    const size_t storedCount = exchange.answered;
    if (storedCount < kShortestInnerFrame || storedCount > sizeof stored) return kRelayMalformed;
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

}  // namespace korvane::link
