/*
 * Holds one constant table that ties each item to its device, command and address, to the answer
 * expected and to the data its request may carry. itemRow goes from an item to its row by plain
 * indexing, findItem goes the other way by searching for the three header bytes, and takesData
 * tests request data against a row's rule. The indexing works only while the rows follow the enum,
 * which is enforced at compile time. The table is never modified, so references and pointers into
 * it stay valid.
 */
#include "protocol/items.h"

#include <iterator>

namespace korvane::protocol {

namespace {
using enum AnswerRule;
// Device and command are both part of a row's identity, since addresses repeat: 0x11 is
// DelayTimeOption with G and SetDelayTimeOption with S, and 0x04 is BLVersion on M but
// PSEFWVersion on P.
constexpr uint8_t M = device::kMcu, P = device::kPoe;
constexpr uint8_t G = command::kGet, S = command::kSet;
using namespace request_rules;
// Shared by the RTC and alarm setters: 23, 59, 59 passes, while 24, 0, 0 fails on its first byte.
constexpr RequestRule kTimeOfDay = takes(range(0, 23), range(0, 59), range(0, 59));

// In the order of enum Item; checked below. The last column is the data a
// request carries (none where it is left out), as the item's export checks
// its arguments: what else reaches the MCU is never answered.
constexpr ItemRow kRows[] = {
    {Item::MCUVersion, M, G, 0x01, Exact, 1},
    {Item::HWVersion, M, G, 0x02, Exact, 1},
    {Item::DTPVersion, M, G, 0x03, Exact, 1},
    {Item::BLVersion, M, G, 0x04, Exact, 1},
    {Item::IgnitionStatus, M, G, 0x0A, Exact, 1},
    {Item::SupplyVoltage, M, G, 0x0B, Exact, 2},
    {Item::SystemTemperature, M, G, 0x0C, Exact, 1},
    {Item::PowerType, M, G, 0x10, Exact, 1},
    {Item::DelayTimeOption, M, G, 0x11, Exact, 1},
    {Item::StartupShutdownOption, M, G, 0x12, Exact, 1},
    {Item::AlarmTimer, M, G, 0x13, Exact, 3},
    {Item::WWANStatus, M, G, 0x15, Exact, 1},
    {Item::WiFiStatus, M, G, 0x16, Exact, 1},
    {Item::BTStatus, M, G, 0x17, Exact, 1},
    {Item::GPSStatus, M, G, 0x18, Exact, 1},
    {Item::USBStatus, M, G, 0x19, Exact, 1},
    {Item::RTCStatus, M, G, 0x1B, Exact, 1},
    {Item::WatchdogConfig, M, G, 0x1C, Exact, 2},
    {Item::MDOStatus, M, G, 0x21, Exact, 1},
    {Item::MDIStatus, M, G, 0x22, Exact, 1},
    {Item::GsensorData, M, G, 0x23, MoreThanOne, 0, takes(range(0, 57), range(1, 127))},
    {Item::InputFrequency, M, G, 0x24, Exact, 2},
    {Item::CANPowerStatus, M, G, 0x2A, Exact, 1},
    {Item::SIMCardStatus, M, G, 0x2D, Exact, 1, takes(kSwitch)},
    {Item::ProgramLEDStatus, M, G, 0x33, Exact, 1},
    {Item::WakeOnLanStatus, M, G, 0x36, Exact, 1},
    {Item::External12VStatus, M, G, 0x37, Exact, 1},

    {Item::SetLoadDefault, M, S, 0x08, Status, 1},
    {Item::SetRTCTimer, M, S, 0x09, Status, 1, kTimeOfDay},
    {Item::SetDelayTimeOption, M, S, 0x11, Status, 1, takes(kAnyByte)},
    {Item::SetStartupShutdownOption, M, S, 0x12, Status, 1, takes(range(0, 3))},
    {Item::SetAlarmTimer, M, S, 0x13, Status, 1, kTimeOfDay},
    {Item::SetWWANControl, M, S, 0x15, Status, 1, takes(bits(0x0B))},
    {Item::SetWiFiControl, M, S, 0x16, Status, 1, takes(bits(0x1B))},
    {Item::SetBTControl, M, S, 0x17, Status, 1, takes(bits(0x01))},
    {Item::SetGPSControl, M, S, 0x18, Status, 1, takes(kSwitch)},
    {Item::SetUSBControl, M, S, 0x19, Status, 1, takes(bits(0x02))},
    {Item::SetRTCControl, M, S, 0x1B, Status, 1, takes(kSwitch)},
    {Item::SetWatchdogControl, M, S, 0x1C, Status, 1, takes(bits(0x80))},
    {Item::SetWatchdogTimer, M, S, 0x1D, Status, 1, takes(range(3, 255))},
    {Item::SetFlashUpdate, M, S, 0x20, Status, 1, takes(range(1, 1))},
    {Item::SetMDOControl, M, S, 0x21, Status, 1, takes(bits(0x0F))},
    {Item::SetGsensorData, M, S, 0x23, Status, 1, takesCounted(range(1, 57), range(1, 64))},
    {Item::SetCANPowerControl, M, S, 0x2A, Status, 1, takes(bits(0x01))},
    {Item::SetSIMCardSelect, M, S, 0x2D, Status, 1, takes(kSwitch, kSwitch)},
    {Item::SetProgramLEDControl, M, S, 0x33, Status, 1, takes(bits(0x0F))},
    {Item::SetWakeOnLanControl, M, S, 0x36, Status, 1, takes(kSwitch)},
    {Item::SetExternal12VControl, M, S, 0x37, Status, 1, takes(kSwitch)},

    {Item::PSEFWVersion, P, G, 0x04, Exact, 2},
    {Item::PSETemperature, P, G, 0x05, Exact, 2},
    {Item::TotalConsumption, P, G, 0x06, Exact, 1},
    {Item::POEStatus, P, G, 0x08, Exact, 1},
    {Item::PortPowerConsumption, P, G, 0x0C, Exact, 1, takes(range(1, 8))},
    {Item::AllPortLinkStatus, P, G, 0x10, Exact, 8},
};

// Catches an item added to the enum without a row, or a row without an item.
static_assert(std::size(kRows) == kItemCount, "one row per item");
// The size check alone would let two swapped rows through. Here the first row whose item number
// differs from its index makes the result false and stops the build, so a new row must go at its
// enum position.
constexpr bool rowsInOrder() {
    for (size_t i = 0; i < kItemCount; ++i)
        if (static_cast<size_t>(kRows[i].item) != i) return false;
    return true;
}
static_assert(rowsInOrder(), "rows follow enum Item");
}  // namespace

// The item's number is used directly as the index, so it must be below kItemCount.
const ItemRow& itemRow(Item item) { return kRows[static_cast<size_t>(item)]; }

// Returns null when no row has this combination, so callers must test the result. No two rows
// share all three bytes, which makes the first match the only one.
const ItemRow* findItem(uint8_t device, uint8_t command, uint8_t address) {
    for (const ItemRow& row : kRows)
        if (row.device == device && row.command == command && row.address == address) return &row;
    return nullptr;
}

// Checks the bytes the rule describes, then the total length. A rule of count 0 without a counted
// tail accepts only empty data, and data is then not read, so it may be null.
bool takesData(const RequestRule& rule, const uint8_t* data, size_t count) {
    // Must come before the loop and the read of data[1], which rely on these bytes being there.
    if (count < rule.count) return false;
    for (size_t i = 0; i < rule.count; ++i) {
        const ByteRule& b = rule.bytes[i];
        // A byte has to be within low..high and have no bit outside the mask. With mask 0x0B, 0x0A
        // leaves nothing over and passes this part, while 0x04 leaves 0x04 and is refused.
        if (data[i] < b.low || data[i] > b.high || (data[i] & ~b.mask) != 0) return false;
    }
    // For a counted rule the second byte says how many more bytes follow, so such a rule must
    // describe at least two. With rule.count 2 and data[1] = 3, exactly 5 bytes are accepted; 4 or
    // 6 are refused. The values of those following bytes are not checked.
    const size_t following = rule.countInByte1 ? data[1] : 0;
    return count == rule.count + following;
}

}  // namespace korvane::protocol
