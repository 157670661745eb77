#include "link/transaction.h"

#include <atomic>
#include <cstring>

#include "link/connection.h"
#include "protocol/frame_codec.h"
#include "link/link_lock.h"
#include "link/quiet_items.h"
#include "link/receiver.h"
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

int putOnLine(ReadyRequest& request) {
    ItemSlot& slot = *request.slot;
    slot.reset();
    openSlot(request.item, &slot);
    const uint64_t at = linePosition(currentLine());
    slot.opensAt(at);
    // Only now, and from this position: an answer of an earlier request in
    // this slot (this thread's last one, say, whose answer the receive
    // thread is still handling) must not end this turn.
    linkLock().endsWithAnswer(&slot, at);
    const protocol::ItemRow& row = protocol::itemRow(request.item);
    wentOnLine({row.device, row.command, row.address}, request.data, request.count);
    const int written = writeFrame(request.frame, request.length);
    if (written != kOk) notOnLine();
    return written;
}

int transact(protocol::Item item, std::initializer_list<Check> checks, const uint8_t* data, size_t count,
             Answer* answer) {
    if (const RequestObserver o = requestObserver()) {
        o({false, static_cast<uint8_t>(item), checks});
        return kNotConnected;
    }
    // While the line is away nothing can be sent: no turn, no trace, -2.
    if (lineLost()) return kWriteFailed;
    // The frame is made before the turn: a request that waits for the line
    // can then be put on it by the receive thread as soon as the request
    // before it has its answer.
    const int checked = runChecks(checks);
    const bool fits = count <= kPayloadCapacity - 4;  // never false for the exports
    SlotClaim claim(item);
    ItemSlot& slot = claim.slot();
    uint8_t frame[kFrameCapacity];
    ReadyRequest request{item, &slot, frame, 0, data, count};
    const protocol::ItemRow& row = protocol::itemRow(item);
    const protocol::Header header{row.device, row.command, row.address};
    if (checked == kOk && fits) request.length = static_cast<uint32_t>(protocol::encode(frame, sizeof frame, header, data, count));

    LinkGuard guard(LinkGuard::For::Request, request.length > 0 ? &request : nullptr);
    if (!guard.owns()) return kNotConnected;  // a Disconnect ends the connection
    if (guard.written()) {
        if (request.written != kOk) return request.written;
    } else {
        if (!currentLine()) return kNotConnected;
        if (checked != kOk) return checked;
        if (!fits) return kOutOfRange;
        waitOutQuietTime(header, data, count);
    }
    // From before the write: no other thread reads the line meanwhile, so
    // the line's position is exact, and the answer is this thread's to read.
    const uint64_t deadline = platform::nowUs() + uint64_t{kAnswerTimeoutMs} * 1000u;
    {
        const ReadRole role;
        if (!guard.written()) {
            if (const int written = putOnLine(request); written != kOk) return written;
        }
        readOwnAnswer(currentLine(), slot.word(), ItemSlot::kDone, deadline);
    }
    // Without the role: the receive thread reads for it if its own reading
    // ended early (the line lost, the receive thread stopping).
    const uint64_t now = platform::nowUs();
    if (slot.wait(now < deadline ? static_cast<uint32_t>((deadline - now) / 1000u) : 0) != kWaitSignalled) {
        noteUnanswered();  // before the next request may have the line
        return kNoAnswer;
    }
    Answer scratch;
    Answer& out = answer ? *answer : scratch;
    return slot.take(out.data, sizeof out.data, &out.count);
}

}  // namespace korvane::link
