// What a client may put on the line, and what answers it.
//
// A client may send the request frames the library sends: a get or a set of
// an item of the item table, with the data its export sends, or a frame for
// the battery pack's relay. Its
// acknowledgement of a PoE port change is taken and not passed on (the
// daemon acknowledges every port change itself). Anything else is refused.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/frame_codec.h"
#include "protocol/frame_decoder.h"
#include "protocol/limits.h"

namespace korvane::daemon {

// How long a request may wait for its answer, from the moment the daemon got
// it: the library's own limits (it gives up after them), less a margin for
// the way through the socket. A request still waiting for its turn then is
// dropped unsent, and an answer later than that reaches nobody: its client's
// library has already returned "no answer" and may be waiting for the next.
inline constexpr uint32_t kAnswerLimitMs = protocol::kAnswerTimeoutMs;
inline constexpr uint32_t kRelayLimitMs = protocol::kRelayTimeoutMs;
inline constexpr uint32_t kSocketMarginMs = 20;

// The longest request frame on the wire: the library's largest payload
// (256 bytes with the CRC), every byte stuffed, and the markers.
inline constexpr size_t kRequestPayloadCapacity = 256;
inline constexpr size_t kRequestWireCapacity = 2 * kRequestPayloadCapacity + 2;

enum class ClientFrame : uint8_t {
    Request,          // goes on the line in its turn
    Acknowledgement,  // the client's acknowledgement of a port change: taken, not passed on
    Refused,          // no request the library makes
};

// A request waiting for its turn: its header (what its answer must repeat),
// when its client gives up on it and its wire bytes. The line's scheduler
// keeps the order; this keeps the bytes.
struct Request {
    protocol::Header header;
    uint64_t expiresUs;  // the daemon's clock (monotonic microseconds)
    uint64_t arrivedUs;  // when the daemon had it whole
    uint16_t length;
    uint8_t wire[kRequestWireCapacity];
};

ClientFrame classifyClientFrame(const protocol::Frame& frame);

// Fills request with the frame's header, its wire bytes and its expiry.
// False when the wire form does not fit (never for a frame that
// classifyClientFrame calls a request).
bool makeRequest(const protocol::Frame& frame, uint64_t nowUs, Request* request);

// Writes the wire form of a decoded frame into out (the bytes as the line
// carried them: stuffing is canonical and the CRC was checked). Returns its
// length, 0 when it does not fit.
size_t wireOf(const protocol::Frame& frame, uint8_t* out, size_t capacity);

}  // namespace korvane::daemon
