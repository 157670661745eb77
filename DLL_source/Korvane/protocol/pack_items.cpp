#include "protocol/pack_items.h"

#include <iterator>

#include "protocol/frame_codec.h"

namespace korvane::protocol {

namespace {
constexpr uint8_t M = 0x00, B = 0x0A;  // the pack's MCU, its smart battery
constexpr uint8_t G = command::kGet, S = command::kSet;
using namespace request_rules;

// In the order of enum PackItem; checked below. The last column is the data
// a request carries (none where it is left out), as the export checks its
// arguments.
constexpr PackItemRow kRows[] = {
    {PackItem::MCUVersion, M, G, 0x01, 1},
    {PackItem::HWVersion, M, G, 0x02, 1},
    {PackItem::DTPVersion, M, G, 0x03, 1},
    {PackItem::BLVersion, M, G, 0x04, 1},
    {PackItem::IgnitionStatus, M, G, 0x0A, 1},
    {PackItem::SupplyVoltage, M, G, 0x0B, 2},
    {PackItem::SystemTemperature, M, G, 0x0C, 1},
    {PackItem::PowerType, M, G, 0x10, 1},
    {PackItem::PowerRange, M, G, 0x12, 1},
    {PackItem::MDOStatus, M, G, 0x21, 1},
    {PackItem::SetFlashUpdate, M, S, 0x20, 1, takes(range(1, 1))},
    {PackItem::SetMDOControl, M, S, 0x21, 1, takes(bits(0x03))},
    {PackItem::BackupBatteryStatus, B, G, 0x01, 1},
    {PackItem::SmartBatteryVoltage, B, G, 0x02, 2},
    {PackItem::SmartBatteryTemperature, B, G, 0x03, 1},
    {PackItem::SmartBatteryStatus, B, G, 0x04, 2},
    {PackItem::SmartBatteryCapacity, B, G, 0x05, 1},
    {PackItem::SmartBatteryCurrent, B, G, 0x06, 2},
    {PackItem::ThresholdSetting, B, G, 0x0A, 4},
    {PackItem::DelayTimeStatus, B, G, 0x0B, 1},
    {PackItem::DelayTimeNow, B, G, 0x0C, 2},
    {PackItem::SetDelayTimeControl, B, S, 0x0B, 1, takes(range(0, 5))},
};

static_assert(std::size(kRows) == static_cast<size_t>(PackItem::Count), "one row per pack item");
constexpr bool rowsInOrder() {
    for (size_t i = 0; i < std::size(kRows); ++i)
        if (static_cast<size_t>(kRows[i].item) != i) return false;
    return true;
}
static_assert(rowsInOrder(), "rows follow enum PackItem");

// F1, device, command, address, then data, CRC and F2.
constexpr size_t kInnerHeader = 4;
constexpr size_t kInnerOverhead = kInnerHeader + 2;
}  // namespace

const PackItemRow& packItemRow(PackItem item) { return kRows[static_cast<size_t>(item)]; }

bool takesInnerFrame(const uint8_t* inner, size_t count) {
    if (count < kInnerOverhead || inner[0] != kStartMarker || inner[count - 1] != kEndMarker) return false;
    if (crc8(inner + 1, count - 3) != inner[count - 2]) return false;
    for (const PackItemRow& row : kRows)
        if (row.device == inner[1] && row.command == inner[2] && row.address == inner[3])
            return takesData(row.request, inner + kInnerHeader, count - kInnerOverhead);
    return false;
}

}  // namespace korvane::protocol
