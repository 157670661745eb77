// The external battery pack's items, reached through the MCU's relay: the
// pack's own MCU (device 0x00) and its smart battery (device 0x0A). A row
// says where the item lives, how many data bytes its answer carries (a set
// answer carries one, the status) and what data its request carries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/items.h"

namespace korvane::protocol {

enum class PackItem : uint8_t {
    MCUVersion, HWVersion, DTPVersion, BLVersion, IgnitionStatus, SupplyVoltage, SystemTemperature,
    PowerType, PowerRange, MDOStatus, SetFlashUpdate, SetMDOControl,
    BackupBatteryStatus, SmartBatteryVoltage, SmartBatteryTemperature, SmartBatteryStatus,
    SmartBatteryCapacity, SmartBatteryCurrent, ThresholdSetting, DelayTimeStatus, DelayTimeNow,
    SetDelayTimeControl,
    Count
};

struct PackItemRow {
    PackItem item;
    uint8_t device;
    uint8_t command;
    uint8_t address;
    uint8_t answerCount;
    RequestRule request = {};
};

const PackItemRow& packItemRow(PackItem item);

// True when the inner frame (F1, device, command, address, data, CRC, F2,
// not stuffed) is one the library sends to the pack: its CRC holds and its
// item and data are a row's.
bool takesInnerFrame(const uint8_t* inner, size_t count);

}  // namespace korvane::protocol
