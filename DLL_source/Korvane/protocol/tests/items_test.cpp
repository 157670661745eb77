/*
 * Checks which requests the item tables let through, first as bare data for one of the board's
 * items, then as complete inner frames for the battery pack. Both tests walk a table of inputs
 * with the expected yes or no, mostly pairs on either side of a limit. The inner frames get their
 * CRC from the codec's own crc8, so a row fails for its content unless it was damaged on purpose.
 */
#include "protocol/items.h"

#include <gtest/gtest.h>

#include <vector>

#include "protocol/frame_codec.h"
#include "protocol/pack_items.h"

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
    // The first byte is where to write, the second how many bytes follow. resize keeps these two
    // and appends the filler, so both vectors are as long as they claim and only the count, 64 or
    // 65, decides.
    std::vector<uint8_t> sixtyFour = {0x01, 64}, sixtyFive = {0x01, 65};
    sixtyFour.resize(2 + 64, 0xAA);
    sixtyFive.resize(2 + 65, 0xAA);
    // A refused row next to an accepted one marks a limit: the watchdog timer takes 3 but not 2,
    // and a G-sensor read takes a start up to 57 and a count from 1 to 127. Where a limit moves,
    // both rows of the pair have to move with it.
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
        // An item without data passes a size of 0, and the pointer may then be null. EXPECT lets
        // the remaining rows run after a mismatch.
        EXPECT_EQ(takesRequestData(row, c.data.data(), c.data.size()), c.taken)
            << "item " << static_cast<int>(c.item) << " with " << c.data.size() << " data bytes";
    }
}

// An inner frame for the battery pack: F1, the payload, its CRC, F2.
std::vector<uint8_t> innerFrame(std::vector<uint8_t> payload) {
    // The CRC has to be appended before the markers go on, as it covers the payload alone: 00 02
    // 01 gives AC, and the frame is F1 00 02 01 AC F2. Nothing is stuffed here.
    payload.push_back(crc8(payload.data(), payload.size()));
    payload.insert(payload.begin(), kStartMarker);
    payload.push_back(kEndMarker);
    return payload;
}

TEST(RequestData, InnerFramesForThePackAreItsItemsWithTheirData) {
    std::vector<uint8_t> badCrc = innerFrame({0x00, 0x02, 0x01});
    // Index 4 is the CRC only because this payload has three bytes: the start marker is at 0 and
    // the header at 1 to 3. Flipping one bit makes AC into AD.
    badCrc[4] ^= 0x01;
    std::vector<uint8_t> noEnd = innerFrame({0x00, 0x02, 0x01});
    noEnd.back() = 0x00;
    // The pack's limits are its own: its delay time stops at 5 and its MDO mask at 03, while the
    // board's requests above take FF and 0F. The last row has no room for a full header and a CRC,
    // so it must be refused by length.
    const struct {
        const char* name;
        std::vector<uint8_t> inner;
        bool taken;
    } cases[] = {
        {"the pack's MCU version", innerFrame({0x00, 0x02, 0x01}), true},
        {"the smart battery's thresholds", innerFrame({0x0A, 0x02, 0x0A}), true},
        {"delay time 5", innerFrame({0x0A, 0x03, 0x0B, 5}), true},
        {"delay time 6", innerFrame({0x0A, 0x03, 0x0B, 6}), false},
        {"both MDOs", innerFrame({0x00, 0x03, 0x21, 0x03}), true},
        {"a third MDO", innerFrame({0x00, 0x03, 0x21, 0x04}), false},
        {"a get with a data byte", innerFrame({0x00, 0x02, 0x01, 0x00}), false},
        {"no such item", innerFrame({0x00, 0x02, 0x7F}), false},
        {"the board's own item", innerFrame({0x0B, 0x02, 0x0C, 1}), false},
        {"a wrong CRC", badCrc, false},
        {"no end marker", noEnd, false},
        {"too short", {kStartMarker, 0x00, 0x02, kEndMarker}, false},
    };
    // The row's name is printed on a mismatch, since the bytes alone would not tell which rule was
    // being tested.
    for (const auto& c : cases) EXPECT_EQ(takesInnerFrame(c.inner.data(), c.inner.size()), c.taken) << c.name;
}

}  // namespace
}  // namespace korvane::protocol
