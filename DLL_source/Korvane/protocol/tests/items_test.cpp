#include "protocol/items.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvane::protocol {
namespace {

// The data each request may carry, at the edges of what its export's checks
// let through.
TEST(RequestData, TakesWhatTheExportsSendAndNothingElse) {
    struct Case {
        Item item;
        std::vector<uint8_t> data;
        bool taken;
    };
    std::vector<uint8_t> sixtyFour = {0x01, 64}, sixtyFive = {0x01, 65};
    sixtyFour.resize(2 + 64, 0xAA);
    sixtyFive.resize(2 + 65, 0xAA);
    const Case cases[] = {
        {Item::MCUVersion, {}, true},
        {Item::MCUVersion, {0x00}, false},  // a get carrying a data byte
        {Item::PortPowerConsumption, {1}, true},
        {Item::PortPowerConsumption, {8}, true},
        {Item::PortPowerConsumption, {0}, false},
        {Item::PortPowerConsumption, {9}, false},
        {Item::PortPowerConsumption, {}, false},
        {Item::PortPowerConsumption, {1, 1}, false},
        {Item::SIMCardStatus, {1}, true},
        {Item::SIMCardStatus, {2}, false},
        {Item::GsensorData, {57, 127}, true},
        {Item::GsensorData, {58, 1}, false},
        {Item::GsensorData, {0, 0}, false},
        {Item::GsensorData, {0, 128}, false},
        {Item::SetLoadDefault, {}, true},
        {Item::SetLoadDefault, {0x00}, false},
        {Item::SetFlashUpdate, {0x01}, true},
        {Item::SetFlashUpdate, {0x00}, false},
        {Item::SetRTCTimer, {23, 59, 59}, true},
        {Item::SetRTCTimer, {24, 0, 0}, false},
        {Item::SetAlarmTimer, {0, 60, 0}, false},
        {Item::SetAlarmTimer, {0, 0}, false},
        {Item::SetDelayTimeOption, {0xFF}, true},
        {Item::SetStartupShutdownOption, {3}, true},
        {Item::SetStartupShutdownOption, {4}, false},
        {Item::SetWWANControl, {0x0B}, true},
        {Item::SetWWANControl, {0x04}, false},
        {Item::SetWiFiControl, {0x1B}, true},
        {Item::SetWiFiControl, {0x1F}, false},
        {Item::SetUSBControl, {0x03}, false},
        {Item::SetWatchdogControl, {0x80}, true},
        {Item::SetWatchdogControl, {0x81}, false},
        {Item::SetWatchdogTimer, {3}, true},
        {Item::SetWatchdogTimer, {255}, true},
        {Item::SetWatchdogTimer, {2}, false},
        {Item::SetMDOControl, {0x0F}, true},
        {Item::SetMDOControl, {0x10}, false},
        {Item::SetSIMCardSelect, {1, 1}, true},
        {Item::SetSIMCardSelect, {0, 2}, false},
        {Item::SetSIMCardSelect, {1}, false},
        {Item::SetExternal12VControl, {2}, false},
        {Item::SetGsensorData, {0x01, 2, 0xAA, 0xBB}, true},
        {Item::SetGsensorData, {57, 1, 0xFF}, true},
        {Item::SetGsensorData, sixtyFour, true},
        {Item::SetGsensorData, sixtyFive, false},
        {Item::SetGsensorData, {0x01, 2, 0xAA}, false},        // fewer bytes than it says
        {Item::SetGsensorData, {0x01, 1, 0xAA, 0xBB}, false},  // more
        {Item::SetGsensorData, {0x00, 1, 0xAA}, false},        // the read-only device id
        {Item::SetGsensorData, {0x01, 0}, false},
        {Item::SetGsensorData, {0x01}, false},
    };
    for (const Case& c : cases) {
        const ItemRow& row = itemRow(c.item);
        EXPECT_EQ(takesRequestData(row, c.data.data(), c.data.size()), c.taken)
            << "item " << static_cast<int>(c.item) << " with " << c.data.size() << " data bytes";
    }
}

}  // namespace
}  // namespace korvane::protocol
