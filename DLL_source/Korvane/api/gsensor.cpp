// The G-sensor's registers, read and written through the MCU.
//
// Unlike every other item, the lengths here follow the arguments: a read
// asks for a run of registers and gets back as many values as the MCU chose
// to send, a write carries its bytes in the request. Neither export checks
// that the run stays below the last register; the sensor decides that.
#include <cstring>

#include "api/request.h"

using namespace korvane::api;

namespace {
constexpr int kLastRegister = 57;
constexpr int kMaxReadCount = 127;   // values after the answer's leading byte
constexpr int kMaxWriteCount = 64;
}  // namespace

extern "C" {

// The answer is a leading byte (not handed out) followed by the values. The
// count is never trusted: the slot keeps at most 127 values, and the copy
// stops at whichever is shortest of what came, what fits and what the caller
// asked for. Fewer values than asked leave the rest of the buffer as it was.
KORVANE_API int KORVANE_CALL GetGsensorData(int firstRegister, unsigned char* buffer, int count) {
    korvane::link::Answer answer;
    const int result = korvane::link::transact(
        Item::GsensorData,
        {inRange(firstRegister, 0, kLastRegister), notNull(buffer), inRange(count, 1, kMaxReadCount)},
        {uint8_t(firstRegister), uint8_t(count)}, &answer);
    if (result != korvane::link::kOk) return result;
    size_t values = answer.count > 0 ? answer.count - 1 : 0;
    if (values > kMaxReadCount) values = kMaxReadCount;
    if (values > size_t(count)) values = size_t(count);
    std::memcpy(buffer, answer.data + 1, values);
    return result;
}

// Register 0 (the device id) is read-only. The transaction's buffers are
// sized for this, the longest request of all (2 + 64 data bytes), so the
// write needs no buffers of its own beyond the request data.
KORVANE_API int KORVANE_CALL SetGsensorData(int firstRegister, const unsigned char* data, int count) {
    uint8_t request[2 + kMaxWriteCount] = {};
    // The caller's bytes are read only when the checks below will let the
    // request go out; otherwise the transaction refuses it before sending.
    const bool sendable = data && count >= 1 && count <= kMaxWriteCount;
    if (sendable) {
        request[0] = uint8_t(firstRegister);
        request[1] = uint8_t(count);
        std::memcpy(request + 2, data, size_t(count));
    }
    return korvane::link::transact(
        Item::SetGsensorData,
        {inRange(firstRegister, 1, kLastRegister), notNull(data), inRange(count, 1, kMaxWriteCount)}, request,
        sendable ? 2 + size_t(count) : 0, nullptr);
}

}  // extern "C"
