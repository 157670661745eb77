// What the simulated board knows: one struct per family of items, with the
// values a freshly started board reports. Families read and change it in
// their handlers; tests and the simulator's console change it directly
// (always through Board::withState, which holds the board's lock).
#pragma once

#include <chrono>
#include <cstdint>

namespace korvane::sim {

// Versions and the vehicle supply.
struct SystemState {
    uint8_t mcuVersion = 7;
    uint8_t hwVersion = 2;
    uint8_t dtpVersion = 1;
    uint8_t blVersion = 3;
    uint8_t ignition = 1;          // on
    uint16_t supplyDeciVolts = 126;  // 12.6 V
    int8_t temperature = 38;       // degrees Celsius
    uint8_t powerType = 0;         // 9~36 V
    uint16_t inputFrequency = 500;  // Hz
};

// Plug-in modules, SIM routing and the watchdog: the switch bytes in their
// wire layout (WWAN bit 0 wake-up, 1 WWAN 1, 3 WWAN 2; WiFi bits 0/1 enable,
// 3/4 power; Bluetooth bit 0; GPS whole byte; USB bit 1).
struct ModulesState {
    uint8_t wwan = 0x0A;       // both modules on, wake-up off
    uint8_t wifi = 0x1B;       // both modules enabled and powered
    uint8_t bluetooth = 0x01;
    uint8_t gps = 0x01;
    uint8_t usb = 0x02;
    uint8_t simOfWwan[2] = {0, 0};  // SIM choice of WWAN 1 and WWAN 2
    uint8_t watchdogControl = 0x00;  // bit 7: running
    uint8_t watchdogTimeout = 60;    // seconds
};

// Vehicle-side signals, one byte each; bits 0 to 3 are signals 1 to 4.
struct VehicleIoState {
    uint8_t outputs = 0x00;     // MDO1..4 low
    uint8_t inputs = 0x05;      // MDI1 and MDI3 wired high on the bench
    uint8_t canPower = 0x01;
    uint8_t leds = 0x00;
    uint8_t wakeOnLan = 0x00;
    uint8_t external12V = 0x01;
};

// Battery protection, delays and the RTC.
struct PowerState {
    uint8_t delayOption = 0x4A;     // power-off index 2, power-on index 1, delay-off on
    uint8_t startupShutdown = 0;    // voltage option index 0 to 3
    uint8_t alarmHour = 6, alarmMinute = 30, alarmSecond = 0;
    uint8_t rtcAlarmEnable = 0;
    uint8_t clockHour = 0, clockMinute = 0, clockSecond = 0;  // as last set by the host
    unsigned flashUpdates = 0;      // flash update requests accepted
};

// The three-axis sensor: registers 0 to 57. Register 0 holds the device id
// and is read-only; the axis data (50 to 55) are measured at read time: the
// resting vector below plus up to `noise` counts either way.
inline constexpr int kGsensorRegisters = 58;
struct GsensorState {
    uint8_t registers[kGsensorRegisters] = {0xE5};
    int16_t rest[3] = {0, 0, 256};  // X, Y, Z in counts: lying flat, 1 g on Z
    uint8_t noise = 2;
};

// The PoE controller and its eight ports (index 0 is port 1).
struct PoeState {
    uint8_t firmware[2] = {1, 5};
    int8_t temperature[2] = {45, 47};  // PSE1, PSE2 in degrees Celsius
    uint8_t powered = 0x0B;            // bit k: port k + 1 powered
    uint8_t draw[8] = {8, 6, 0, 10, 0, 0, 0, 0};  // what each port's device takes when powered
    // Detection in bits 0-2 (4 good, 6 open circuit), classification in bits 4-6.
    uint8_t link[8] = {0x14, 0x44, 0x06, 0x34, 0x46, 0x60, 0x06, 0x06};
};

// Events the board raised on its own, and what the host sent back for them.
struct EventState {
    unsigned portChangesRaised = 0;
    unsigned acknowledgements = 0;            // 0B 04 01 01 frames from the host
    unsigned unexpectedAcknowledgements = 0;  // beyond the port changes raised, or malformed
};

// The external battery pack behind the relay, with its own MCU and smart
// battery. Values are in their wire encoding; the pack's delay time counts
// down in real time (seconds) from when its setting was last made.
struct PackState {
    bool present = true;           // false: relayed requests get no answer at all
    uint32_t answerDelayMs = 30;   // the relay and the pack's MCU take this long
    uint8_t mcuVersion = 7;
    uint8_t hwVersion = 1;         // "B"
    uint8_t dtpVersion = 2;
    uint8_t blVersion = 3;
    uint8_t ignition = 1;          // on
    uint16_t supplyMillivolts = 12450;
    int8_t temperature = 27;
    uint8_t powerType = 0;         // 12 V system
    uint8_t powerRange = 0;
    uint8_t outputs = 0x00;        // bit 0 first output, bit 1 second
    uint8_t backupChargeState = 2; // charging
    uint16_t batteryMillivolts = 12300;
    int8_t batteryTemperature = 25;  // degrees Celsius
    uint16_t batteryStatus = 0x00C0;
    uint8_t batteryCapacity = 86;
    int16_t batteryCurrent = 1500;   // positive while charging
    int16_t lowThreshold = 1050;     // 10 mV units: 10.5 V
    int16_t highThreshold = 1460;    // 14.6 V
    uint8_t delayTimeIndex = 0;      // 5 minutes
    std::chrono::steady_clock::time_point delayTimeStarted = std::chrono::steady_clock::now();
    uint8_t alarmBits = 0;           // the alarm the pack reported last
    unsigned flashUpdates = 0;
};

struct BoardState {
    SystemState system;
    ModulesState modules;
    VehicleIoState vehicleIo;
    PowerState power;
    GsensorState gsensor;
    PoeState poe;
    EventState events;
    PackState pack;
};

}  // namespace korvane::sim
