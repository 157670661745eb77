// The items the library asks the board for: one row per ResponseSlot.
//
// A row says where the item lives (device, command, address) and what an
// answer must carry to complete its slot. The receiver routes answers by these
// rows; the exports name their row and add only their arguments and decoding.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvane::protocol {

namespace device {
inline constexpr uint8_t kMcu = 0x00;
inline constexpr uint8_t kBattery = 0x0A;
inline constexpr uint8_t kPoe = 0x0B;
inline constexpr uint8_t kRelay = 0x80;
}  // namespace device

namespace command {
inline constexpr uint8_t kGet = 0x02;
inline constexpr uint8_t kSet = 0x03;
inline constexpr uint8_t kEvent = 0x04;
inline constexpr uint8_t kRelay = 0x06;
}  // namespace command

// What an answer must carry to complete its slot with status 1.
enum class AnswerRule : uint8_t {
    Exact,        // exactly `count` data bytes
    MoreThanOne,  // two data bytes or more (a leading byte, then values)
    Status,       // exactly one data byte, which becomes the status
};

enum class Item : uint8_t {
    // device 0x00, get
    MCUVersion, HWVersion, DTPVersion, BLVersion, IgnitionStatus, SupplyVoltage,
    SystemTemperature, PowerType, DelayTimeOption, StartupShutdownOption, AlarmTimer,
    WWANStatus, WiFiStatus, BTStatus, GPSStatus, USBStatus, RTCStatus, WatchdogConfig,
    MDOStatus, MDIStatus, GsensorData, InputFrequency, CANPowerStatus, SIMCardStatus,
    ProgramLEDStatus, WakeOnLanStatus, External12VStatus,
    // device 0x00, set
    SetLoadDefault, SetRTCTimer, SetDelayTimeOption, SetStartupShutdownOption,
    SetAlarmTimer, SetWWANControl, SetWiFiControl, SetBTControl, SetGPSControl,
    SetUSBControl, SetRTCControl, SetWatchdogControl, SetWatchdogTimer, SetFlashUpdate,
    SetMDOControl, SetGsensorData, SetCANPowerControl, SetSIMCardSelect,
    SetProgramLEDControl, SetWakeOnLanControl, SetExternal12VControl,
    // device 0x0B (PoE controller), get
    PSEFWVersion, PSETemperature, TotalConsumption, POEStatus, PortPowerConsumption,
    AllPortLinkStatus,
    Count
};

// What one data byte of a request may hold: a value from low to high with
// no bit outside mask.
struct ByteRule {
    uint8_t low = 0x00;
    uint8_t high = 0xFF;
    uint8_t mask = 0xFF;
};

// The data bytes of a request, as the exports build them from arguments
// they have checked. The default is a request without data.
struct RequestRule {
    uint8_t count = 0;  // data bytes
    ByteRule bytes[3] = {};
    // The G-sensor write: byte 1 is the number of bytes that follow the
    // count bytes, any values.
    bool countInByte1 = false;
};

// The request data columns of the tables: each byte a range of values or a
// set of bits.
namespace request_rules {
constexpr ByteRule range(uint8_t low, uint8_t high) { return {low, high, 0xFF}; }
constexpr ByteRule bits(uint8_t mask) { return {0x00, 0xFF, mask}; }
inline constexpr ByteRule kAnyByte = {};
inline constexpr ByteRule kSwitch = range(0, 1);
constexpr RequestRule takes(ByteRule a) { return {1, {a}, false}; }
constexpr RequestRule takes(ByteRule a, ByteRule b) { return {2, {a, b}, false}; }
constexpr RequestRule takes(ByteRule a, ByteRule b, ByteRule c) { return {3, {a, b, c}, false}; }
// Byte 0 and byte 1, then as many bytes as byte 1 says.
constexpr RequestRule takesCounted(ByteRule first, ByteRule count) { return {2, {first, count}, true}; }
}  // namespace request_rules

struct ItemRow {
    Item item;
    uint8_t device;
    uint8_t command;
    uint8_t address;
    AnswerRule rule;
    uint8_t count;  // data bytes required by AnswerRule::Exact
    RequestRule request = {};
};

inline constexpr size_t kItemCount = static_cast<size_t>(Item::Count);

const ItemRow& itemRow(Item item);

// The row an answer belongs to, or null when the library never asks for it.
const ItemRow* findItem(uint8_t device, uint8_t command, uint8_t address);

// True when data is what a request of the rule may carry: the count of
// bytes and each byte's values that the item's export sends.
bool takesData(const RequestRule& rule, const uint8_t* data, size_t count);
inline bool takesRequestData(const ItemRow& row, const uint8_t* data, size_t count) {
    return takesData(row.request, data, count);
}

}  // namespace korvane::protocol
