#include "link/transaction.h"

#include <atomic>
#include <cstring>

#include "link/connection.h"
#include "protocol/frame_codec.h"
#include "link/line_gate.h"
#include "link/trace.h"
#include "platform/platform.h"

namespace korvane::link {

namespace {
// Buffers live on the caller's stack: a payload of at most 69 bytes (the
// G-sensor write) needs up to 2 * 70 + 2 bytes on the line.
constexpr size_t kPayloadCapacity = 256;
constexpr size_t kFrameCapacity = protocol::wireCapacity(kPayloadCapacity - 4);
// "\r\nWrite => ", three characters per byte of the longest frame, "\r\n".
constexpr size_t kRequestTraceCapacity = 3 * kFrameCapacity + 16;

std::atomic<RequestObserver> observer{nullptr};
}  // namespace

void setRequestObserver(RequestObserver o) { observer.store(o, std::memory_order_relaxed); }
RequestObserver requestObserver() { return observer.load(std::memory_order_relaxed); }

int runChecks(std::initializer_list<Check> checks) {
    for (const Check& check : checks) {
        if (check.kind == Check::Kind::Pointer) {
            if (!check.pointer) return kNullPointer;
        } else if (check.value < check.low || check.value > check.high) {
            return kOutOfRange;
        }
    }
    return kOk;
}

int writeFrame(const uint8_t* frame, size_t length) {
    TraceBuffer<kRequestTraceCapacity> unit;  // the request's lines in one piece
    trace("\r\n");
    trace("Write => ");
    traceBytes(frame, length);
    trace("\r\n");
    traceFlush();
    uint32_t written = 0;
    if (length == 0 || !currentLine()->write(frame, static_cast<uint32_t>(length), &written)) return kWriteFailed;
    return kOk;
}

int transact(protocol::Item item, std::initializer_list<Check> checks, const uint8_t* data, size_t count,
             Answer* answer) {
    if (const RequestObserver o = requestObserver()) {
        o({false, static_cast<uint8_t>(item), checks});
        return kNotConnected;
    }
    // While the line is away nothing can be sent: no turn, no trace, -2.
    if (lineLost()) return kWriteFailed;
    const int checked = runChecks(checks);
    const bool fits = count <= kPayloadCapacity - 4;  // never false for the exports
    if (checked != kOk || !fits) {
        // Refused unsent, after the connection's own check, in turn.
        const LinkGuard guard;
        if (!guard.owns() || !currentLine()) return kNotConnected;
        return checked != kOk ? checked : kOutOfRange;
    }
    const protocol::ItemRow& row = protocol::itemRow(item);
    uint8_t frame[kFrameCapacity];
    Answer scratch;
    Answer& out = answer ? *answer : scratch;
    Exchange exchange{{row.device, row.command, row.address}, frame, 0, data, count, out.data, sizeof out.data};
    exchange.length = protocol::encode(frame, sizeof frame, exchange.header, data, count);
    const int status = request(exchange);
    out.count = exchange.answered < sizeof out.data ? exchange.answered : sizeof out.data;
    return status;
}

}  // namespace korvane::link
