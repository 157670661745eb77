#include "link/transaction.h"

#include <cstring>

#include "link/connection.h"
#include "protocol/frame_codec.h"
#include "link/link_lock.h"
#include "link/receiver.h"
#include "link/trace.h"
#include "platform/platform.h"

namespace korvane::link {

namespace {
// Buffers live on the caller's stack: a payload of at most 69 bytes (the
// G-sensor write) needs up to 2 * 70 + 2 bytes on the line.
constexpr size_t kPayloadCapacity = 256;
constexpr size_t kFrameCapacity = 512;
// "\r\nWrite => ", three characters per byte of the longest frame, "\r\n".
constexpr size_t kRequestTraceCapacity = 3 * kFrameCapacity + 16;
}  // namespace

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

int WritePayload(uint8_t* payload, size_t count, uint8_t* frame, size_t frameCapacity) {
    payload[count] = protocol::Crc8(payload, count);
    std::memset(frame, 0, frameCapacity);
    const size_t length = protocol::EncodeFrame(frame, frameCapacity, payload, count + 1);
    TraceBuffer<kRequestTraceCapacity> unit;  // the request's lines in one piece
    trace("\r\n");
    trace("Write => ");
    traceBytes(frame, length);
    trace("\r\n");
    traceFlush();
    uint32_t written = 0;
    if (length == 0 || !currentLine()->write(frame, static_cast<uint32_t>(length), &written))
        return kWriteFailed;
    return kOk;
}

int Transact(protocol::Item item, std::initializer_list<Check> checks, const uint8_t* data, size_t count,
             Answer* answer) {
    LinkGuard guard;
    if (!guard.owns()) return kNotConnected;  // a Disconnect ends the connection
    ItemSlot& slot = slotOf(item);
    slot.reset();
    if (!currentLine()) return kNotConnected;
    if (const int checked = runChecks(checks); checked != kOk) return checked;

    const protocol::ItemRow& row = protocol::itemRow(item);
    uint8_t payload[kPayloadCapacity] = {};
    uint8_t frame[kFrameCapacity];
    if (count > kPayloadCapacity - 4) return kOutOfRange;  // never reached by the exports
    payload[0] = row.device;
    payload[1] = row.command;
    payload[2] = row.address;
    if (count) std::memcpy(payload + 3, data, count);
    slot.opensAt(linePosition(currentLine()));
    if (const int written = WritePayload(payload, 3 + count, frame, sizeof frame); written != kOk)
        return written;

    if (slot.wait(kAnswerTimeoutMs, !othersWaitForLinkLock()) != kWaitSignalled) return kNoAnswer;
    Answer scratch;
    Answer& out = answer ? *answer : scratch;
    return slot.take(out.data, sizeof out.data, &out.count);
}

}  // namespace korvane::link
