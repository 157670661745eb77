/*
 * Turns a frame's command, device and address bytes into a short description for the log.
 * itemName() picks the verb and the table by command; a relay frame goes to innerName(), which
 * finds the frame packed in its data and names that from the battery pack's own table. The tables
 * are separate because the same pair means different things in each: 0x00 0x01 is "MCU version" as
 * a board item but "key" as an event.
 */
#include "tool/item_names.h"

#include <cstdint>
#include <cstdio>

namespace korvane::sim::tool {

namespace {

// One table row; device and address together are the key, and the name goes without a verb.
struct Item {
    uint8_t device, address;
    const char* name;
};

// Items of the board, by device and address; the command byte says whether
// a frame reads, writes or reports them.
constexpr Item kBoardItems[] = {
    {0x00, 0x01, "MCU version"},
    {0x00, 0x02, "HW version"},
    {0x00, 0x03, "DTP version"},
    {0x00, 0x04, "BL version"},
    {0x00, 0x08, "load default"},
    {0x00, 0x09, "RTC time"},
    {0x00, 0x0A, "ignition"},
    {0x00, 0x0B, "supply voltage"},
    {0x00, 0x0C, "system temperature"},
    {0x00, 0x10, "power type"},
    {0x00, 0x11, "delay time option"},
    {0x00, 0x12, "startup/shutdown option"},
    {0x00, 0x13, "alarm timer"},
    {0x00, 0x15, "WWAN"},
    {0x00, 0x16, "WiFi"},
    {0x00, 0x17, "Bluetooth"},
    {0x00, 0x18, "GPS"},
    {0x00, 0x19, "USB"},
    {0x00, 0x1B, "RTC alarm"},
    {0x00, 0x1C, "watchdog"},
    {0x00, 0x1D, "watchdog timer"},
    {0x00, 0x20, "flash update"},
    {0x00, 0x21, "digital outputs"},
    {0x00, 0x22, "digital inputs"},
    {0x00, 0x23, "G-sensor registers"},
    {0x00, 0x24, "input frequency"},
    {0x00, 0x2A, "CAN power"},
    {0x00, 0x2D, "SIM card"},
    {0x00, 0x33, "program LEDs"},
    {0x00, 0x36, "wake-on-LAN"},
    {0x00, 0x37, "external 12 V"},
    {0x0B, 0x04, "PSE firmware version"},
    {0x0B, 0x05, "PSE temperatures"},
    {0x0B, 0x06, "PoE total consumption"},
    {0x0B, 0x08, "PoE port power"},
    {0x0B, 0x0C, "PoE port consumption"},
    {0x0B, 0x10, "PoE link status"},
};

// Events, by device and address.
constexpr Item kEvents[] = {
    {0x00, 0x01, "key"},
    {0x00, 0x03, "system alarm"},
    {0x0A, 0x01, "battery"},
    {0x0B, 0x01, "PoE port change"},
};

// Items of the battery pack behind the relay: its MCU (0x00) and its smart
// battery (0x0A).
constexpr Item kPackItems[] = {
    {0x00, 0x01, "MCU version"},
    {0x00, 0x02, "HW version"},
    {0x00, 0x03, "DTP version"},
    {0x00, 0x04, "BL version"},
    {0x00, 0x0A, "ignition"},
    {0x00, 0x0B, "supply voltage"},
    {0x00, 0x0C, "system temperature"},
    {0x00, 0x10, "power type"},
    {0x00, 0x12, "power range"},
    {0x00, 0x20, "flash update"},
    {0x00, 0x21, "digital outputs"},
    {0x0A, 0x01, "backup battery status"},
    {0x0A, 0x02, "battery voltage"},
    {0x0A, 0x03, "battery temperature"},
    {0x0A, 0x04, "battery status"},
    {0x0A, 0x05, "battery capacity"},
    {0x0A, 0x06, "battery current"},
    {0x0A, 0x0A, "thresholds"},
    {0x0A, 0x0B, "delay time setting"},
    {0x0A, 0x0C, "delay time now"},
};

// Command bytes, used for the outer frame and for the one inside a relay frame alike.
constexpr uint8_t kGet = 0x02, kSet = 0x03, kEvent = 0x04, kRelay = 0x06;
constexpr uint8_t kRelayDevice = 0x80;
constexpr uint8_t kStartMarker = 0xF1;

// Returns the first match, so a pair entered twice in a table would show only its first name. Null
// when there is none, which named() turns into an empty string.
template <size_t N>
const char* lookUp(const Item (&items)[N], uint8_t device, uint8_t address) {
    for (const Item& item : items)
        if (item.device == device && item.address == address) return item.name;
    return nullptr;
}

// The verb is dropped along with a missing name, so that callers can test for an unknown item with
// empty().
std::string named(const char* verb, const char* name) {
    return name ? std::string(verb) + " " + name : std::string();
}

// "pack get MCU version" from the inner frame that a relay frame carries
// after its length bytes (request) or its leading byte (answer).
std::string innerName(const Frame& relay) {
    size_t at = 0;
    while (at < relay.data.size() && relay.data[at] != kStartMarker) ++at;
    // The three bytes after the marker must all be there. Data 05 f1 00 02 01 has the marker at 1
    // and 1 + 3 < 5, so it reads device 00, command 02, address 01: "relay: pack get MCU version".
    // Empty data or data without a marker leaves at equal to the size and ends here too.
    if (at + 3 >= relay.data.size()) return "battery pack relay";
    const uint8_t device = relay.data[at + 1], command = relay.data[at + 2], address = relay.data[at + 3];
    std::string inner;
    if (command == kGet) inner = named("get", lookUp(kPackItems, device, address));
    if (command == kSet) inner = named("set", lookUp(kPackItems, device, address));
    if (command == kEvent && device == 0x0A && address == 0x01) inner = "alarm";
    // Still empty for an unknown item or another command: device 0a, command 03, address 7f
    // becomes "relay: pack 0a 03 7f", so the log shows the bytes instead of nothing.
    if (inner.empty()) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%02x %02x %02x", device, command, address);
        inner = hex;
    }
    return "relay: pack " + inner;
}

}  // namespace

// An event with device 0x00 and address 0x01 is "event key" from the board and "acknowledge key"
// from the host. Sets are named for device 0x00 alone, relay frames for kRelayDevice alone; the
// rest give "", and the frame log then leaves out its " | " part.
std::string itemName(const Frame& frame, bool fromHost) {
    switch (frame.command) {
        case kGet: return named("get", lookUp(kBoardItems, frame.device, frame.address));
        case kSet: return frame.device == 0x00 ? named("set", lookUp(kBoardItems, frame.device, frame.address)) : "";
        case kEvent: return named(fromHost ? "acknowledge" : "event", lookUp(kEvents, frame.device, frame.address));
        case kRelay: return frame.device == kRelayDevice ? innerName(frame) : "";
        default: return "";
    }
}

}  // namespace korvane::sim::tool
