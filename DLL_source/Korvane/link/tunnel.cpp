#include "link/tunnel.h"

#include <cstring>

#include "api/event_handlers.h"
#include "link/connection.h"
#include "link/frame_codec.h"
#include "link/items.h"
#include "link/link_lock.h"
#include "link/response_slot.h"
#include "link/transaction.h"

namespace korvane::link {

namespace {
constexpr size_t kBufferSize = 128;
constexpr size_t kShortestInnerFrame = 7;  // F1, header, one data byte, crc, F2
}  // namespace

int TunnelTransaction(const uint8_t* innerFrame, int innerLength, uint8_t* answer, int* length) {
    LinkGuard guard(linkLock());  // re-entered: the calling export holds it already
    TunnelSlot& slot = tunnelSlot();
    slot.reset();
    if (!currentPort()) return kNotConnected;
    if (!innerFrame || !answer || !length) return kNullPointer;
    // The relay payload is five header bytes, the inner frame and the CRC,
    // all in one 128-byte buffer; a longer inner frame is refused unsent
    // (the pack's exports send at most 8 bytes).
    if (innerLength < 0 || static_cast<size_t>(innerLength) > kBufferSize - 6) return kOutOfRange;

    const size_t inner = static_cast<size_t>(innerLength);
    const uint16_t escaped = EscapedLength(innerFrame, inner);
    uint8_t payload[kBufferSize] = {};
    uint8_t frame[2 * kBufferSize + 2];
    payload[0] = device::kRelay;
    payload[1] = command::kRelay;
    payload[2] = 0x01;
    payload[3] = static_cast<uint8_t>(escaped & 0xFF);
    payload[4] = static_cast<uint8_t>(escaped >> 8);
    std::memcpy(payload + 5, innerFrame, inner);
    if (const int written = WritePayload(payload, 5 + inner, frame, sizeof frame); written != kOk)
        return written;

    if (slot.wait(kRelayTimeoutMs, !othersWaitForLinkLock()) != kWaitSignalled) return kNoAnswer;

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
    if (answer[0] != kStartMarker || answer[storedCount - 1] != kEndMarker) return kRelayMalformed;
    if (Crc8(answer + 1, storedCount - 3) != answer[storedCount - 2]) return kRelayCrc;
    *length = static_cast<int>(storedCount);
    return status;
}

void OnRelayFrame(const uint8_t* data, int count) {
    // A battery alarm of the pack: F1 0A 04 01 value crc F2 after the first data byte.
    if (count == 8 && data[1] == kStartMarker && data[2] == device::kBattery &&
        data[3] == command::kEvent && data[4] == 0x01 && data[7] == kEndMarker) {
        if (Crc8(data + 2, 4) == data[6]) api::OnBatteryPackEvent(data + 5, 1);
        return;  // never the answer of a request
    }
    if (count == 0) return;
    TunnelSlot& slot = tunnelSlot();
    if (count >= 2) {
        slot.complete(kOk, data + 1, static_cast<size_t>(count - 1));
        return;
    }
    slot.signal();
}

}  // namespace korvane::link
