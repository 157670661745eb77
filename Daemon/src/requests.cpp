#include "requests.h"

#include "protocol/frame_codec.h"
#include "protocol/items.h"
#include "protocol/pack_items.h"
#include "protocol/routes.h"

namespace korvane::daemon {

namespace {

using namespace korvane::protocol;

// The relay's payload: address 01, the inner frame's stuffed length (two
// bytes, low first), the inner frame F1 ... F2. The library sends inner
// frames of at most 122 bytes; the shortest has one data byte.
constexpr size_t kLongestInnerFrame = 122;
constexpr size_t kShortestInnerFrame = 6;
// Data bytes of a get or a set: what the library's payload holds beside the
// header and the CRC (the G-sensor's writes send 66).
constexpr size_t kLongestItemData = kRequestPayloadCapacity - 4;

bool isRelayRequest(const Frame& f) {
    if (f.device != device::kRelay || f.command != command::kRelay || f.address != 0x01) return false;
    if (f.count < 2 + kShortestInnerFrame || f.count > 2 + kLongestInnerFrame) return false;
    const uint8_t* inner = f.data + 2;
    const size_t innerCount = f.count - 2;
    const unsigned stated = f.data[0] | (f.data[1] << 8);
    return stated == escapedLength(inner, innerCount) && takesInnerFrame(inner, innerCount);
}

bool isAcknowledgement(const Frame& f) {
    constexpr const uint8_t* ack = kPortChangeAcknowledgement;
    return f.device == ack[0] && f.command == ack[1] && f.address == ack[2] && f.count == 1 && f.data[0] == ack[3];
}

}  // namespace

ClientFrame classifyClientFrame(const Frame& frame) {
    if (isAcknowledgement(frame)) return ClientFrame::Acknowledgement;
    if (isRelayRequest(frame)) return ClientFrame::Request;
    if (frame.command != command::kGet && frame.command != command::kSet) return ClientFrame::Refused;
    if (frame.count > kLongestItemData) return ClientFrame::Refused;
    // Only the data the item's export sends: anything else the MCU never
    // answers, and it would hold the line for the whole answer time.
    const ItemRow* row = findItem(frame.device, frame.command, frame.address);
    return row && takesRequestData(*row, frame.data, frame.count) ? ClientFrame::Request : ClientFrame::Refused;
}

size_t wireOf(const Frame& frame, uint8_t* out, size_t capacity) {
    return encode(out, capacity, {frame.device, frame.command, frame.address}, frame.data, frame.count);
}

bool makeRequest(const Frame& frame, uint64_t nowUs, Request* request) {
    const size_t length = wireOf(frame, request->wire, sizeof request->wire);
    if (length == 0) return false;
    request->length = static_cast<uint16_t>(length);
    request->header = {frame.device, frame.command, frame.address};
    const bool relay = frame.device == device::kRelay;
    request->expiresUs = nowUs + uint64_t{(relay ? kRelayLimitMs : kAnswerLimitMs) - kSocketMarginMs} * 1000u;
    return true;
}

}  // namespace korvane::daemon
