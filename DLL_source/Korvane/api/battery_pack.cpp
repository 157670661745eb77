// The external battery pack, reached through the MCU's relay.
//
// Every export builds an inner frame for the pack (its own MCU, device 0x00,
// or its smart battery, device 0x0A), sends it through tunnelTransaction and
// checks the inner answer: it must name the same device, command and address
// (else -7) and carry exactly the item's count of data bytes (else 0). Each
// export is one row: the inner item, its argument checks, the request data
// and how the answer's data bytes become its out-values.
#include <cstring>

#include "api/request.h"
#include "link/connection.h"
#include "protocol/frame_codec.h"
#include "link/line_gate.h"
#include "link/tunnel.h"
#include "protocol/pack_items.h"

namespace korvane::api {

namespace {

// The pack's items, where each lives and what its answer carries, are the
// rows of protocol/pack_items.h: pack::MCUVersion names its row.
using protocol::PackItem;
namespace pack {
using enum protocol::PackItem;
}  // namespace pack

constexpr size_t kBufferSize = 128;
// F1, device, command, address, data..., crc, F2.
constexpr size_t kInnerOverhead = 6;
constexpr size_t kInnerDataOffset = 4;

// Runs one request to the pack. On 1, *answerData points at the inner
// answer's data bytes inside `result` (which the caller owns).
int packTransact(PackItem packItem, std::initializer_list<Check> checks,
                 std::initializer_list<uint8_t> requestData, uint8_t (&result)[kBufferSize],
                 const uint8_t** answerData) {
    if (const link::RequestObserver observer = link::requestObserver()) {
        observer({true, static_cast<uint8_t>(packItem), checks});
        return link::kNotConnected;
    }
    const protocol::PackItemRow& item = protocol::packItemRow(packItem);
    // Held across the relay, which takes the lock again for itself.
    link::LinkGuard guard;
    if (!guard.owns() || !link::currentLine()) return link::kNotConnected;
    if (const int checked = link::runChecks(checks); checked != link::kOk) return checked;

    uint8_t data[kBufferSize] = {};
    size_t count = 0;
    for (uint8_t byte : requestData) data[count++] = byte;
    uint8_t inner[kBufferSize] = {};
    const size_t innerLength =
        protocol::encodeInner(inner, sizeof inner, {item.device, item.command, item.address}, data, count);

    std::memset(result, 0, kBufferSize);
    int length = static_cast<int>(kBufferSize);
    const int relayed = link::tunnelTransaction(inner, static_cast<int>(innerLength), result, &length);
    if (relayed != link::kOk) return relayed;

    // The tunnel has checked the markers, the inner CRC and that the answer
    // fits `result`; what is left is whether it answers this item.
    if (result[1] != item.device || result[2] != item.command || result[3] != item.address)
        return link::kRelayMalformed;
    if (static_cast<size_t>(length) != kInnerOverhead + item.answerCount) return 0;
    *answerData = result + kInnerDataOffset;
    return link::kOk;
}

int packGet(PackItem item, std::initializer_list<Check> checks, std::initializer_list<Field> fields) {
    uint8_t result[kBufferSize];
    const uint8_t* data = nullptr;
    const int status = packTransact(item, checks, {}, result, &data);
    if (status == link::kOk) decodeFields(data, fields);
    return status;
}

// The result is the pack's status byte, passed on as it came.
int packSet(PackItem item, std::initializer_list<Check> checks, std::initializer_list<uint8_t> requestData) {
    uint8_t result[kBufferSize];
    const uint8_t* data = nullptr;
    const int status = packTransact(item, checks, requestData, result, &data);
    return status == link::kOk ? data[0] : status;
}

}  // namespace

}  // namespace korvane::api

using namespace korvane::api;

extern "C" {

KORVANE_API int KORVANE_CALL ExBat_GetMCUVersion(int* v) { return packGet(pack::MCUVersion, {notNull(v)}, {u8(v)}); }
KORVANE_API int KORVANE_CALL ExBat_GetHWVersion(int* v) { return packGet(pack::HWVersion, {notNull(v)}, {u8(v)}); }
KORVANE_API int KORVANE_CALL ExBat_GetDTPVersion(int* v) { return packGet(pack::DTPVersion, {notNull(v)}, {u8(v)}); }
KORVANE_API int KORVANE_CALL ExBat_GetBLVersion(int* v) { return packGet(pack::BLVersion, {notNull(v)}, {u8(v)}); }
KORVANE_API int KORVANE_CALL ExBat_GetIgnitionStatus(int* v) {
    return packGet(pack::IgnitionStatus, {notNull(v)}, {u8(v)});
}
KORVANE_API int KORVANE_CALL ExBat_GetSupplyVoltage(int* mv) {
    return packGet(pack::SupplyVoltage, {notNull(mv)}, {u16(mv)});
}
KORVANE_API int KORVANE_CALL ExBat_GetSystemTemperature(int* t) {
    return packGet(pack::SystemTemperature, {notNull(t)}, {s8(t)});
}
KORVANE_API int KORVANE_CALL ExBat_GetPowerType(int* v) { return packGet(pack::PowerType, {notNull(v)}, {u8(v)}); }
KORVANE_API int KORVANE_CALL ExBat_GetPowerRange(int* v) { return packGet(pack::PowerRange, {notNull(v)}, {u8(v)}); }
KORVANE_API int KORVANE_CALL ExBat_GetMDOStatus(int* first, int* second) {
    return packGet(pack::MDOStatus, {notNull(first), notNull(second)}, {bit(first, 0), bit(second, 1)});
}
KORVANE_API int KORVANE_CALL ExBat_SetFlashUpdate(void) { return packSet(pack::SetFlashUpdate, {}, {0x01}); }
KORVANE_API int KORVANE_CALL ExBat_SetMDOControl(int first, int second) {
    return packSet(pack::SetMDOControl, {isSwitch(first), isSwitch(second)},
                   {static_cast<uint8_t>(flag(first, 0) | flag(second, 1))});
}
KORVANE_API int KORVANE_CALL ExBat_GetBackupBatteryStatus(int* state) {
    return packGet(pack::BackupBatteryStatus, {notNull(state)}, {u8(state)});
}
KORVANE_API int KORVANE_CALL ExBat_GetSmartBatteryVoltage(int* mv) {
    return packGet(pack::SmartBatteryVoltage, {notNull(mv)}, {u16(mv)});
}
KORVANE_API int KORVANE_CALL ExBat_GetSmartBatteryTemperature(int* c) {
    return packGet(pack::SmartBatteryTemperature, {notNull(c)}, {s8(c)});
}
KORVANE_API int KORVANE_CALL ExBat_GetSmartBatteryStatus(int* status) {
    return packGet(pack::SmartBatteryStatus, {notNull(status)}, {u16(status)});
}
KORVANE_API int KORVANE_CALL ExBat_GetSmartBatteryCapacity(int* capacity) {
    return packGet(pack::SmartBatteryCapacity, {notNull(capacity)}, {u8(capacity)});
}
KORVANE_API int KORVANE_CALL ExBat_GetSmartBatteryCurrent(int* current) {
    return packGet(pack::SmartBatteryCurrent, {notNull(current)}, {s16(current)});
}
// Both thresholds in units of 10 mV: the low one first, then the high one.
KORVANE_API int KORVANE_CALL ExBat_GetThresholdSetting(int* low, int* high) {
    return packGet(pack::ThresholdSetting, {notNull(low), notNull(high)}, {s16(low, 0), s16(high, 2)});
}
KORVANE_API int KORVANE_CALL ExBat_GetDelayTimeStatus(int* index) {
    return packGet(pack::DelayTimeStatus, {notNull(index)}, {u8(index)});
}
KORVANE_API int KORVANE_CALL ExBat_GetDelayTimeNow(int* value) {
    return packGet(pack::DelayTimeNow, {notNull(value)}, {s16(value)});
}
// Indexes 0 to 5; the pack reports a sixth setting that cannot be chosen here.
KORVANE_API int KORVANE_CALL ExBat_SetDelayTimeControl(int index) {
    return packSet(pack::SetDelayTimeControl, {inRange(index, 0, 5)}, {static_cast<uint8_t>(index)});
}

}  // extern "C"
