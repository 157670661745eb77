/*
 * Holds the table of everything that can be read from or set on the board and its battery pack,
 * and turns the values into text and back. Each group joins its fields with the function that
 * reads them and, where they can be set, one that writes them; both exchange an int array with one
 * slot per field, in the order of the fields. Typed text passes parseValue, which checks it
 * against the field's range, before it becomes such an int; valueText goes the other way. The
 * table is built on the first call of groups() and never changes, so pointers to its groups stay
 * valid.
 */
#include "values.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "Korvane.h"

namespace korvane::tool {

namespace {

// --- The texts of the values, as the utility shows them ---------------------

constexpr Choice kSwitch[] = {{0, "off"}, {1, "on"}};
// Kept apart from kSwitch although the codes are the same: parseValue takes words such as "enable"
// for kSwitch only, so a level accepts just low, high, 0 and 1.
constexpr Choice kLevel[] = {{0, "low"}, {1, "high"}};
// The same code means another socket for each module: 1 is SIM Card 2 here but SIM Card 3 in the
// list for WWAN 2.
constexpr Choice kSimOfWwan1[] = {{0, "SIM Card 1"}, {1, "SIM Card 2"}};
constexpr Choice kSimOfWwan2[] = {{0, "SIM Card 2"}, {1, "SIM Card 3"}};
constexpr Choice kPowerTypes[] = {{0, "9~36V(default)"}, {1, "Reserved(9~36)"}, {2, "24V"}, {3, "12V"}};
// Start-up and shut-down level of a 12 V system, then of a 24 V one.
constexpr Choice kVoltageLevels[] = {
    {0, "11.5V 10.5V / 23.0V 21.0V"},
    {1, "12.0V 11.0V / 24.0V 22.0V"},
    {2, "12.5V 11.0V / 25.0V 22.0V"},
    {3, "12.5V 11.5V / 25.0V 23.0V"},
};
// The codes of the two delay lists are not interchangeable: 3 is 10 minutes for power-off but 5
// minutes for power-on.
constexpr Choice kPowerOffDelays[] = {{0, "20 sec"},  {1, "1 Min"},  {2, "5 Mins"},  {3, "10 Mins"},
                                      {4, "30 Mins"}, {5, "1 Hour"}, {6, "6 Hours"}, {7, "18 Hours"}};
constexpr Choice kPowerOnDelays[] = {{0, "10 sec"},  {1, "30 sec"},  {2, "1 Min"},   {3, "5 Mins"},
                                     {4, "10 Mins"}, {5, "15 Mins"}, {6, "30 Mins"}, {7, "1 Hour"}};
constexpr Choice kPackPowerTypes[] = {{0, "12V"}, {1, "24V"}};
constexpr Choice kPackPowerRanges[] = {{0, "12.5V 11.0V / 25.0V 22.0V"}, {1, "13.0V 12.0V / 26.0V 24.0V"}};
constexpr Choice kChargeStates[] = {{0, "N/A"},          {1, "Charge Finish."}, {2, "Charge Now."},
                                    {3, "Discharge Now."}, {4, "Charge Stop."}, {5, "Idle."}};
// Code 6 can be read and shown but not set: the field pack.delay limits its set range to 5.
constexpr Choice kPackDelays[] = {{0, "5 Mins"},  {1, "10 Mins"}, {2, "15 Mins"}, {3, "20 Mins"},
                                  {4, "30 Mins"}, {5, "45 Mins"}, {6, "240 Mins"}};

// A PoE link status byte: detection in bits 0 to 2, classification in bits
// 4 to 6; codes without a text show nothing.
constexpr const char* kDetectionTexts[] = {"Unknow", "Short",         "Cpd too high", "RSIG too low",
                                           "Good",   "RSIG too high", "Open Circuit", ""};
// Indexed by three bits without a further check, so both lists need all eight entries, the empty
// ones included.
constexpr const char* kClassificationTexts[] = {"Unknow",  "Class 1", "Class 2", "Class 3",
                                                "Class 4", "",        "Class 0", "Over-Current"};

// --- Field makers -------------------------------------------------------------

Field number(const char* name, const char* meaning, const char* unit, const char* metric, const char* labels = "",
             int setMin = 0, int setMax = 255) {
    // The range is what parseValue enforces. Among the number fields only watchdog.timeout sits in
    // a group with a write, and it passes its own range, 3 to 255.
    return {name, meaning, Kind::Number, unit, {}, setMin, setMax, 1, metric, labels};
}

Field choice(const char* name, const char* meaning, std::span<const Choice> choices, const char* metric,
             const char* labels = "", int setMax = -1) {
    // The last entry gives the upper limit when setMax is left at -1, so a list must not be empty
    // and must end with its largest code. kPowerOffDelays, for example, gives 0 to 7.
    const int last = choices.back().value;
    return {name, meaning, Kind::Choice, "", choices, 0, setMax < 0 ? last : setMax, 1, metric, labels};
}

// Passes kSwitch itself, not a copy: isTwoState and parseValue recognise a switch by the address
// of its list.
Field onOff(const char* name, const char* meaning, const char* metric, const char* labels = "") {
    return choice(name, meaning, kSwitch, metric, labels);
}

Field level(const char* name, const char* meaning, const char* metric, const char* labels) {
    return choice(name, meaning, kLevel, metric, labels);
}

// The set range stays 0 to 0, as the fields made here belong to groups without a write function.
Field of(Kind kind, const char* name, const char* meaning, const char* unit, const char* metric,
         const char* labels = "", int scale = 1) {
    return {name, meaning, kind, unit, {}, 0, 0, scale, metric, labels};
}

// The raw value is divided by unitsPerVolt when shown: 12500 at the default 1000 is 12.5 V, and so
// is 1250 at the 100 the pack's thresholds use.
Field volts(const char* name, const char* meaning, const char* metric, int unitsPerVolt = 1000) {
    return of(Kind::Volts, name, meaning, "V", metric, "", unitsPerVolt);
}

// No scale applies: valueText prints the raw number as whole degrees.
Field celsius(const char* name, const char* meaning, const char* metric, const char* labels = "") {
    return of(Kind::Celsius, name, meaning, "°C", metric, labels);
}

// --- Reads and writes of the groups -------------------------------------------

// A group of one value read by a one-pointer export.
template <int (*Get)(int*)>
int readOne(int* v) {
    // The export is a template argument, which makes each instance a plain function with the
    // signature a group's read needs.
    return Get(&v[0]);
}

// The mask of changed fields can be ignored with a single field: the one value is sent on each
// call.
template <int (*Set)(int)>
int writeOne(const int* v, unsigned) {
    return Set(v[0]);
}

// Modules count from 0 here while names and labels count from 1: readSim<0> belongs to sim.wwan1.
template <int Module>
int readSim(int* v) {
    return GetSIMCardStatus(Module, &v[0]);
}

template <int Module>
int writeSim(const int* v, unsigned) {
    return SetSIMCardSelect(Module, v[0]);
}

// Ports count from 1, unlike the modules of readSim; the value still goes to slot 0, since each
// port is a group of its own.
template <int Port>
int readPortConsumption(int* v) {
    return GetPortPowerConsumption(Port, &v[0]);
}

// One request covers eight ports, bit 0 being port 1: bits of 0x05 set v[0] and v[2], so ports 1
// and 3 are powered. On failure v is left as the caller filled it. The array must have room for
// eight values.
int readPortPower(int* v) {
    unsigned char bits = 0;
    const int result = GetPOEStatus(&bits);
    if (result == KORVANE_OK) {
        for (int port = 0; port < 8; ++port) v[port] = (bits >> port) & 1;
    }
    return result;
}

// Stores the raw status bytes; they are taken apart only when valueText shows them, so the JSON
// values carry the whole code.
int readLinkStatus(int* v) {
    unsigned char codes[8] = {};
    const int result = GetAllPortLinkStatus(codes);
    if (result == KORVANE_OK) {
        for (int port = 0; port < 8; ++port) v[port] = codes[port];
    }
    return result;
}

// The axis data registers 50 to 55: X, Y, Z, each low byte first.
constexpr int kAxisRegister = 50;

int readAxes(int* v) {
    unsigned char data[6] = {};
    // Six bytes are two for each of the three axes, all in one request.
    const int result = GetGsensorData(kAxisRegister, data, 6);
    if (result == KORVANE_OK) {
        for (int axis = 0; axis < 3; ++axis) {
            // The cast to 16 bits brings back the sign: the bytes 0x38 and 0xFF join to 0xFF38,
            // which is 65336 as an int but -200 as an axis value.
            v[axis] = static_cast<int16_t>(data[2 * axis] | (data[2 * axis + 1] << 8));
        }
    }
    return result;
}

// Packs a time into one int so that it fits a single field, one byte each for minute and second:
// 07:30:15 becomes 7 * 65536 + 30 * 256 + 15 = 466447. writeAlarmTime and valueText unpack it with
// the same shifts, so the three must change together.
int encodeTime(int hour, int minute, int second) { return hour << 16 | minute << 8 | second; }

int readAlarmTime(int* v) {
    int h = 0, m = 0, s = 0;
    const int result = GetAlarmTimer(&h, &m, &s);
    if (result == KORVANE_OK) v[0] = encodeTime(h, m, s);
    return result;
}

// Checks no range itself; it relies on a value packed by encodeTime after parseTime has accepted
// the text.
int writeAlarmTime(const int* v, unsigned) { return SetAlarmTimer(v[0] >> 16, (v[0] >> 8) & 0xFF, v[0] & 0xFF); }

// The watchdog is read at one address and set at two: only the exports of
// the fields named are sent.
int writeWatchdog(const int* v, unsigned changed) {
    // Bit i of changed stands for field i of the group: bit 0 for the switch, bit 1 for the
    // timeout. With no bit set nothing is sent and the result is KORVANE_OK.
    int result = KORVANE_OK;
    if (changed & 1u) result = SetWatchdogControl(v[0]);
    // The timeout is sent only after the switch was taken, or was not asked for. If this second
    // request fails, its code is returned although the switch has already been set.
    if (result == KORVANE_OK && (changed & 2u)) result = SetWatchdogTimer(v[1]);
    return result;
}

// The slots are off delay, on delay, off switch, on switch, matching the fields of the "delay"
// group. writeDelay sends both off values first and then both on values, so reordering the fields
// means changing both functions.
int readDelay(int* v) { return GetDelayTimeOption(&v[0], &v[1], &v[2], &v[3]); }

// The set export takes its arguments in another order than the get gives them.
int writeDelay(const int* v, unsigned) { return SetDelayTimeOption(v[0], v[2], v[1], v[3]); }

// An entry gives id, family, route, fields, read and write, with nullptr as write for a group that
// can't be set. The position of a field in its list is its index in v, so fields and functions
// must be reordered together. Writers of several values, such as those of wwan, wifi, mdo, led and
// delay, send the whole array whatever the changed mask says: slots of fields that are to stay as
// they are must hold their present values.
std::vector<Group> makeGroups() {
    constexpr Route M = Route::Mcu;
    // The route decides more than the wording of errors: readGroup allows a relayed request 2000
    // ms instead of 1000 when it waits out a late answer, and boardAnswers skips relayed groups
    // when it judges the board.
    constexpr Route R = Route::Relay;
    // printText starts a new heading wherever the family differs from that of the line before, so
    // the groups of one family stand together in the table.
    const char* sys = "versions and system";
    const char* mod = "modules";
    const char* sim = "SIM routing";
    const char* wdt = "watchdog";
    const char* vio = "vehicle I/O";
    const char* pwr = "power";
    // noisyFields in publish_values.cpp looks for exactly this text. With another wording there,
    // each small move of an axis would publish the values again.
    const char* gs = "G-sensor";
    const char* poe = "PoE";
    const char* bat = kBatteryPackFamily;
    std::vector<Group> g = {
        {"mcu_version", sys, M, {number("mcu.version", "MCU firmware version", "", "version_info", "mcu")},
         readOne<GetMCUVersion>, nullptr},
        {"hw_version", sys, M, {number("hw.version", "hardware version", "", "version_info", "hw")},
         readOne<GetHWVersion>, nullptr},
        {"dtp_version", sys, M, {number("dtp.version", "DTP version", "", "version_info", "dtp")},
         readOne<GetDTPVersion>, nullptr},
        {"bl_version", sys, M, {number("bl.version", "boot loader version", "", "version_info", "bl")},
         readOne<GetBLVersion>, nullptr},
        {"ignition", sys, M, {onOff("ignition", "ignition of the vehicle", "ignition")},
         readOne<GetIgnitionStatus>, nullptr},
        {"supply", sys, M, {volts("supply.voltage", "vehicle supply voltage", "supply_voltage_volts")},
         readOne<GetSupplyVoltage>, nullptr},
        {"frequency", sys, M,
         {number("input.frequency", "frequency on the frequency input", "Hz", "input_frequency_hertz")},
         readOne<GetInputFrequency>, nullptr},
        {"temperature", sys, M, {celsius("system.temperature", "system temperature", "system_temperature_celsius")},
         readOne<GetSystemTemperature>, nullptr},

        {"wwan", mod, M,
         {onOff("wwan1", "WWAN 1 module power", "wwan_enabled", "module=\"1\""),
          onOff("wwan1.wakeup", "WWAN 1 wake-up", "wwan_wakeup_enabled", "module=\"1\""),
          onOff("wwan2", "WWAN 2 module power", "wwan_enabled", "module=\"2\"")},
         [](int* v) { return GetWWANStatus(&v[0], &v[1], &v[2]); },
         [](const int* v, unsigned) { return SetWWANControl(v[0], v[1], v[2]); }},
        {"wifi", mod, M,
         {onOff("wifi1", "WiFi 1 module", "wifi_enabled", "module=\"1\""),
          onOff("wifi2", "WiFi 2 module", "wifi_enabled", "module=\"2\""),
          onOff("wifi1.power", "WiFi 1 power", "wifi_power", "module=\"1\""),
          onOff("wifi2.power", "WiFi 2 power", "wifi_power", "module=\"2\"")},
         [](int* v) { return GetWiFiStatus(&v[0], &v[1], &v[2], &v[3]); },
         [](const int* v, unsigned) { return SetWiFiControl(v[0], v[1], v[2], v[3]); }},
        {"bluetooth", mod, M, {onOff("bluetooth", "Bluetooth module", "bluetooth_enabled")},
         readOne<GetBTStatus>, writeOne<SetBTControl>},
        {"gps", mod, M, {onOff("gps", "GPS module", "gps_enabled")}, readOne<GetGPSStatus>, writeOne<SetGPSControl>},
        {"usb", mod, M, {onOff("usb", "USB switch", "usb_enabled")}, readOne<GetUSBStatus>, writeOne<SetUSBControl>},

        {"sim_wwan1", sim, M, {choice("sim.wwan1", "SIM socket of WWAN 1", kSimOfWwan1, "sim_card", "module=\"1\"")},
         readSim<0>, writeSim<0>},
        {"sim_wwan2", sim, M, {choice("sim.wwan2", "SIM socket of WWAN 2", kSimOfWwan2, "sim_card", "module=\"2\"")},
         readSim<1>, writeSim<1>},

        {"watchdog", wdt, M,
         {onOff("watchdog", "watchdog running", "watchdog_enabled"),
          number("watchdog.timeout", "watchdog timeout", "s", "watchdog_timeout_seconds", "", 3, 255)},
         [](int* v) { return GetWatchdogConfig(&v[0], &v[1]); }, writeWatchdog},

        {"mdo", vio, M,
         {level("mdo1", "digital output 1", "mdo_high", "output=\"1\""),
          level("mdo2", "digital output 2", "mdo_high", "output=\"2\""),
          level("mdo3", "digital output 3", "mdo_high", "output=\"3\""),
          level("mdo4", "digital output 4", "mdo_high", "output=\"4\"")},
         [](int* v) { return GetMDOStatus(&v[0], &v[1], &v[2], &v[3]); },
         [](const int* v, unsigned) { return SetMDOControl(v[0], v[1], v[2], v[3]); }},
        {"mdi", vio, M,
         {level("mdi1", "digital input 1", "mdi_high", "input=\"1\""),
          level("mdi2", "digital input 2", "mdi_high", "input=\"2\""),
          level("mdi3", "digital input 3", "mdi_high", "input=\"3\""),
          level("mdi4", "digital input 4", "mdi_high", "input=\"4\"")},
         [](int* v) { return GetMDIStatus(&v[0], &v[1], &v[2], &v[3]); }, nullptr},
        {"can_power", vio, M, {onOff("can.power", "CAN transceiver power", "can_power")},
         readOne<GetCANPowerStatus>, writeOne<SetCANPowerControl>},
        {"led", vio, M,
         {onOff("led1", "program LED 1", "led_on", "led=\"1\""), onOff("led2", "program LED 2", "led_on", "led=\"2\""),
          onOff("led3", "program LED 3", "led_on", "led=\"3\""), onOff("led4", "program LED 4", "led_on", "led=\"4\"")},
         [](int* v) { return GetProgramLEDStatus(&v[0], &v[1], &v[2], &v[3]); },
         [](const int* v, unsigned) { return SetProgramLEDControl(v[0], v[1], v[2], v[3]); }},
        {"wake_on_lan", vio, M, {onOff("wake-on-lan", "wake-on-LAN", "wake_on_lan_enabled")},
         readOne<GetWakeOnLanStatus>, writeOne<SetWakeOnLanControl>},
        {"external_12v", vio, M, {onOff("external-12v", "external 12 V output", "external_12v_enabled")},
         readOne<GetExternal12VStatus>, writeOne<SetExternal12VControl>},

        {"power_type", pwr, M, {choice("power.type", "power input type", kPowerTypes, "power_type")},
         readOne<GetPowerType>, nullptr},
        {"startup_shutdown", pwr, M,
         {choice("startup-shutdown", "start-up and shut-down levels (12 V system / 24 V system)", kVoltageLevels,
                 "startup_shutdown_levels")},
         readOne<GetStartupShutdownOption>, writeOne<SetStartupShutdownOption>},
        {"delay", pwr, M,
         {choice("delay.off", "power-off delay", kPowerOffDelays, "power_off_delay"),
          choice("delay.on", "power-on delay", kPowerOnDelays, "power_on_delay"),
          onOff("delay.off.enable", "power-off delay in use", "delay_off_enabled"),
          onOff("delay.on.enable", "power-on delay in use", "delay_on_enabled")},
         readDelay, writeDelay},
        {"alarm_time", pwr, M,
         {{"alarm.time", "RTC wake-up alarm time", Kind::Time, "", {}, 0, 0, 1, "rtc_alarm_time_seconds", ""}},
         readAlarmTime, writeAlarmTime},
        {"rtc_alarm", pwr, M, {onOff("rtc.alarm", "RTC wake-up alarm switched on", "rtc_alarm_enabled")},
         readOne<GetRTCStatus>, writeOne<SetRTCControl>},

        {"gsensor_axes", gs, M,
         {number("gsensor.x", "acceleration on X (raw counts)", "", "gsensor_counts", "axis=\"x\""),
          number("gsensor.y", "acceleration on Y (raw counts)", "", "gsensor_counts", "axis=\"y\""),
          number("gsensor.z", "acceleration on Z (raw counts)", "", "gsensor_counts", "axis=\"z\"")},
         readAxes, nullptr},

        {"poe_firmware", poe, M,
         {number("poe.firmware.first", "PSE firmware version, first byte", "", "version_info",
                 "pse_firmware_first"),
          number("poe.firmware.second", "PSE firmware version, second byte", "", "version_info",
                 "pse_firmware_second")},
         [](int* v) { return GetPSEFWVersion(&v[0], &v[1]); }, nullptr},
        {"poe_temperature", poe, M,
         {celsius("poe.pse1.temperature", "PSE 1 temperature", "pse_temperature_celsius", "pse=\"1\""),
          celsius("poe.pse2.temperature", "PSE 2 temperature", "pse_temperature_celsius", "pse=\"2\"")},
         [](int* v) { return GetPSETemperature(&v[0], &v[1]); }, nullptr},
        {"poe_total", poe, M,
         {number("poe.total", "total power consumption (the MCU's unit)", "", "poe_total_consumption")},
         readOne<GetTotalConsumption>, nullptr},
    };

    // The eight ports: power and link in one request each, consumption per port.
    static const char* const kPortLabels[] = {"port=\"1\"", "port=\"2\"", "port=\"3\"", "port=\"4\"",
                                              "port=\"5\"", "port=\"6\"", "port=\"7\"", "port=\"8\""};
    // Static because a field keeps only the character pointer it is given: local strings would
    // leave the names dangling once this function returns. The rows are power, link and
    // consumption, the columns ports 1 to 8.
    static const std::string kNames[3][8] = {
        {"poe.port1.power", "poe.port2.power", "poe.port3.power", "poe.port4.power", "poe.port5.power",
         "poe.port6.power", "poe.port7.power", "poe.port8.power"},
        {"poe.port1.link", "poe.port2.link", "poe.port3.link", "poe.port4.link", "poe.port5.link",
         "poe.port6.link", "poe.port7.link", "poe.port8.link"},
        {"poe.port1.consumption", "poe.port2.consumption", "poe.port3.consumption", "poe.port4.consumption",
         "poe.port5.consumption", "poe.port6.consumption", "poe.port7.consumption", "poe.port8.consumption"},
    };
    // Starts without fields; the loop below adds them in port order, which has to match the slots
    // readPortPower fills.
    Group power{"poe_power", poe, M, {}, readPortPower, nullptr};
    Group link{"poe_link", poe, M, {}, readLinkStatus, nullptr};
    // port counts from 0: port 0 takes the names and the label of port 1, and slot 0 of both
    // reads.
    for (int port = 0; port < 8; ++port) {
        power.fields.push_back(
            onOff(kNames[0][port].c_str(), "PoE port powered", "poe_port_powered", kPortLabels[port]));
        link.fields.push_back(
            of(Kind::LinkStatus, kNames[1][port].c_str(), "PoE port link status code", "", "poe_port_link_status",
               kPortLabels[port]));
    }
    // Copied into the table only now that its eight fields are in place; a field added to power
    // later would not reach the copy.
    g.push_back(power);
    g.push_back(link);
    // The port is a template argument, which a loop variable can't be, so the eight instances are
    // written out. Entry 0 reads port 1.
    int (*const consumption[8])(int*) = {readPortConsumption<1>, readPortConsumption<2>, readPortConsumption<3>,
                                         readPortConsumption<4>, readPortConsumption<5>, readPortConsumption<6>,
                                         readPortConsumption<7>, readPortConsumption<8>};
    static const char* const kConsumptionGroups[] = {"poe_port1_consumption", "poe_port2_consumption",
                                                     "poe_port3_consumption", "poe_port4_consumption",
                                                     "poe_port5_consumption", "poe_port6_consumption",
                                                     "poe_port7_consumption", "poe_port8_consumption"};
    // Consumption takes a request per port, hence a group per port: when one port's request fails,
    // the readings of the others still stand.
    for (int port = 0; port < 8; ++port) {
        g.push_back({kConsumptionGroups[port], poe, M,
                     {number(kNames[2][port].c_str(), "PoE port power consumption (the MCU's unit)", "",
                             "poe_port_consumption", kPortLabels[port])},
                     consumption[port], nullptr});
    }

    // The battery pack: its charge state first, the request that tells
    // whether a pack answers at all.
    const std::vector<Group> pack = {
        {"pack_charge", bat, R,
         {choice("pack.charge", "backup battery charge state", kChargeStates, "pack_charge_state")},
         readOne<ExBat_GetBackupBatteryStatus>, nullptr},
        {"pack_mcu_version", bat, R, {number("pack.mcu.version", "pack firmware version", "", "pack_version_info", "mcu")},
         readOne<ExBat_GetMCUVersion>, nullptr},
        {"pack_hw_version", bat, R,
         {of(Kind::Letter, "pack.hw.version", "pack hardware revision", "", "pack_version_info", "hw")},
         readOne<ExBat_GetHWVersion>, nullptr},
        {"pack_dtp_version", bat, R, {number("pack.dtp.version", "pack DTP version", "", "pack_version_info", "dtp")},
         readOne<ExBat_GetDTPVersion>, nullptr},
        {"pack_bl_version", bat, R, {number("pack.bl.version", "pack boot loader version", "", "pack_version_info", "bl")},
         readOne<ExBat_GetBLVersion>, nullptr},
        {"pack_ignition", bat, R, {onOff("pack.ignition", "ignition as the pack sees it", "pack_ignition")},
         readOne<ExBat_GetIgnitionStatus>, nullptr},
        {"pack_supply", bat, R, {volts("pack.supply.voltage", "pack input voltage", "pack_supply_voltage_volts")},
         readOne<ExBat_GetSupplyVoltage>, nullptr},
        {"pack_temperature", bat, R,
         {number("pack.temperature", "pack temperature (the pack's unit)", "", "pack_temperature")},
         readOne<ExBat_GetSystemTemperature>, nullptr},
        {"pack_power_type", bat, R,
         {choice("pack.power.type", "pack power system", kPackPowerTypes, "pack_power_type")},
         readOne<ExBat_GetPowerType>, nullptr},
        {"pack_power_range", bat, R,
         {choice("pack.power.range", "pack voltage range (12 V high low / 24 V high low)", kPackPowerRanges,
                 "pack_power_range")},
         readOne<ExBat_GetPowerRange>, nullptr},
        {"pack_mdo", bat, R,
         {level("pack.mdo1", "pack digital output 1", "pack_mdo_high", "output=\"1\""),
          level("pack.mdo2", "pack digital output 2", "pack_mdo_high", "output=\"2\"")},
         [](int* v) { return ExBat_GetMDOStatus(&v[0], &v[1]); },
         [](const int* v, unsigned) { return ExBat_SetMDOControl(v[0], v[1]); }},
        {"pack_battery_voltage", bat, R,
         {volts("pack.battery.voltage", "smart battery voltage", "pack_battery_voltage_volts")},
         readOne<ExBat_GetSmartBatteryVoltage>, nullptr},
        {"pack_battery_temperature", bat, R,
         {celsius("pack.battery.temperature", "smart battery temperature", "pack_battery_temperature_celsius")},
         readOne<ExBat_GetSmartBatteryTemperature>, nullptr},
        {"pack_battery_status", bat, R,
         {of(Kind::Hex, "pack.battery.status", "smart battery status word", "", "pack_battery_status")},
         readOne<ExBat_GetSmartBatteryStatus>, nullptr},
        {"pack_battery_capacity", bat, R,
         {number("pack.battery.capacity", "smart battery capacity", "", "pack_battery_capacity")},
         readOne<ExBat_GetSmartBatteryCapacity>, nullptr},
        {"pack_battery_current", bat, R,
         {number("pack.battery.current", "smart battery current (the pack's unit)", "", "pack_battery_current")},
         readOne<ExBat_GetSmartBatteryCurrent>, nullptr},
        {"pack_thresholds", bat, R,
         {volts("pack.threshold.low", "low voltage threshold", "pack_threshold_low_volts", 100),
          volts("pack.threshold.high", "high voltage threshold", "pack_threshold_high_volts", 100)},
         [](int* v) { return ExBat_GetThresholdSetting(&v[0], &v[1]); }, nullptr},
        {"pack_delay", bat, R, {choice("pack.delay", "pack delay time", kPackDelays, "pack_delay", "", 5)},
         readOne<ExBat_GetDelayTimeStatus>, writeOne<ExBat_SetDelayTimeControl>},
        {"pack_delay_now", bat, R,
         {number("pack.delay.now", "pack delay time running now (the pack's unit)", "", "pack_delay_now")},
         readOne<ExBat_GetDelayTimeNow>, nullptr},
    };
    // Keeps the order of the pack's groups, so pack_charge stays the first of them, behind all the
    // board's own.
    g.insert(g.end(), pack.begin(), pack.end());
    return g;
}

// Lower case without blanks: "Charge Now." and "chargenow." match.
std::string folded(const std::string& text) {
    // Only the space character is dropped. Punctuation counts: "charge now" without its full stop
    // folds to "chargenow" and does not match "Charge Now.".
    std::string out;
    for (const char c : text) {
        // The cast to unsigned char is needed since tolower is undefined for a negative char,
        // which a byte of non-ASCII text can be.
        if (c != ' ') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// The synonyms of off and on the utility's own texts use.
bool switchSynonym(const std::string& text, int* value) {
    // The entries must be written already folded, since only the typed text is folded before the
    // comparison: "Power Off" becomes "poweroff" and gives 0.
    static const Choice kSynonyms[] = {{0, "disable"}, {1, "enable"}, {0, "disabled"}, {1, "enabled"},
                                       {0, "false"},   {1, "true"},   {0, "poweroff"}, {1, "poweron"}};
    for (const Choice& c : kSynonyms) {
        if (folded(text) == c.text) {
            *value = c.value;
            return true;
        }
    }
    // No match leaves *value untouched.
    return false;
}

bool parseInteger(const std::string& text, int* value) {
    long n = 0;
    if (!parseNumber(text, &n)) return false;
    *value = static_cast<int>(n);
    return true;
}

// HH:MM:SS, two digits each.
bool parseTime(const std::string& text, int* h, int* m, int* s) {
    // The length is fixed, so "7:30:00" is refused; it has to be "07:30:00".
    if (text.size() != 8 || text[2] != ':' || text[5] != ':') return false;
    // Each digit is checked before std::stoi sees it, because stoi would take " 7" or "+7" and
    // throw on text without a number.
    for (const size_t at : {size_t{0}, size_t{1}, size_t{3}, size_t{4}, size_t{6}, size_t{7}}) {
        if (!std::isdigit(static_cast<unsigned char>(text[at]))) return false;
    }
    *h = std::stoi(text.substr(0, 2));
    *m = std::stoi(text.substr(3, 2));
    *s = std::stoi(text.substr(6, 2));
    // The three outputs are already written when this check fails, as with "24:00:00"; they count
    // only when true is returned.
    return *h <= 23 && *m <= 59 && *s <= 59;
}

// Pads but never cuts: 7 gives "07", 100 stays "100".
std::string twoDigits(int n) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d", n);
    return buffer;
}

}  // namespace

// Takes decimal or 0x numbers with an optional minus in front of the prefix: "-0x10" is -16. A
// plus sign, blanks and empty text are refused, and *value is written only on success.
bool parseNumber(const std::string& text, long* value) {
    const bool negative = !text.empty() && text[0] == '-';
    const std::string digits = text.substr(negative ? 1 : 0);
    // More than two characters are required, so a bare "0x" counts as decimal and fails on its x.
    const bool hex = digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
    const std::string body = hex ? digits.substr(2) : digits;
    // The limit counts characters after sign and prefix, leading zeros included: ten digits such
    // as "0000000012" are refused.
    if (body.empty() || body.size() > 9) return false;
    for (const char c : body) {
        // Checking each character first means strtol can't stop halfway and return part of the
        // text, as it would for "12abc".
        if (!(hex ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c))))
            return false;
    }
    // The base is given outright, so a leading zero does not mean octal: "010" is 10.
    const long n = std::strtol(body.c_str(), nullptr, hex ? 16 : 10);
    *value = negative ? -n : n;
    return true;
}

const std::vector<Group>& groups() {
    // The language guarantees that this runs once even when threads arrive together, which matters
    // as the thread of ValuesReader uses the table too. Readings and field references keep
    // pointers into it.
    static const std::vector<Group> all = makeGroups();
    return all;
}

FieldRef findField(const std::string& name) {
    for (const Group& group : groups()) {
        for (size_t i = 0; i < group.fields.size(); ++i) {
            // Names must match exactly, case included: "WWAN1" does not find wwan1.
            if (name == group.fields[i].name) return {&group, static_cast<int>(i)};
        }
    }
    // An unknown name gives a default FieldRef; the caller has to check for it before using the
    // field.
    return {};
}

// Expects the raw int as the group's read gave it. printText, the texts of the JSON output and the
// JSON value of a time all come from here.
std::string valueText(const Field& field, int value) {
    char buffer[64];
    switch (field.kind) {
        case Kind::Choice:
            for (const Choice& c : field.choices) {
                if (c.value == value) return c.text;
            }
            // A code the list does not have is shown rather than hidden: 9 for delay.off reads
            // "Undefined (9)".
            return "Undefined (" + std::to_string(value) + ")";
        case Kind::Volts: {
            // The digits --json gives: the fewest that read back as the number.
            const double volts = static_cast<double>(value) / field.scale;
            // to_chars writes no terminating zero, so the end pointer gives the length. There are
            // no padding zeros either: 12000 at 1000 per volt is "12 V", 12500 is "12.5 V".
            const char* end = std::to_chars(buffer, buffer + sizeof buffer, volts).ptr;
            return std::string(buffer, static_cast<size_t>(end - buffer)) + " V";
        }
        case Kind::Celsius:
            return std::to_string(value) + " °C";
        case Kind::Time:
            // The reverse of encodeTime: 466447 gives "07:30:15".
            return twoDigits(value >> 16) + ":" + twoDigits((value >> 8) & 0xFF) + ":" + twoDigits(value & 0xFF);
        case Kind::Hex:
            // At least four digits are shown: 192 is "0x00C0".
            std::snprintf(buffer, sizeof buffer, "0x%04X", static_cast<unsigned>(value));
            return buffer;
        case Kind::Letter:
            // 0 is "A" and 2 is "C"; a value outside the alphabet is shown as its number.
            if (value >= 0 && value < 26) return std::string(1, static_cast<char>('A' + value));
            return std::to_string(value);
        case Kind::LinkStatus:
            // The masks keep both indexes within 0 to 7 for whatever value comes. 0x14 has
            // detection 4 and classification 1 and reads "Good, Class 1 (0x14)"; bits 3 and 7 show
            // only in the hex part.
            std::snprintf(buffer, sizeof buffer, "%s, %s (0x%02X)", kDetectionTexts[value & 0x07],
                          kClassificationTexts[(value & 0x70) >> 4], static_cast<unsigned>(value));
            return buffer;
        case Kind::Number:
            break;
    }
    // A field without a unit carries "" and must not carry a null pointer, as the first character
    // is read here.
    return *field.unit ? std::to_string(value) + " " + field.unit : std::to_string(value);
}

bool isTwoState(const Field& field) {
    // Compares the address of the list, not its contents: other lists of two entries, such as
    // kPackPowerTypes or the SIM sockets, are not two-state.
    return field.kind == Kind::Choice && (field.choices.data() == kSwitch || field.choices.data() == kLevel);
}

std::string allowedText(const Field& field) {
    // Handled first because a time field has no meaningful setMin and setMax; both are 0.
    if (field.kind == Kind::Time) return "HH:MM:SS (00:00:00 to 23:59:59)";
    if (field.kind == Kind::Choice) {
        std::string out;
        for (const Choice& c : field.choices) {
            // Leaves out choices that can be read but not set: for pack.delay the list ends at "45
            // Mins" (5).
            if (c.value < field.setMin || c.value > field.setMax) continue;
            if (!out.empty()) out += ", ";
            out += std::string("\"") + c.text + "\" (" + std::to_string(c.value) + ")";
        }
        return out;
    }
    // For watchdog.timeout this gives "3 to 255 s".
    std::string out = std::to_string(field.setMin) + " to " + std::to_string(field.setMax);
    return *field.unit ? out + " " + field.unit : out;
}

// Returns an empty string on success and otherwise a sentence with the allowed values; *value is
// written only on success.
std::string parseValue(const Field& field, const std::string& text, int* value) {
    const std::string allowed = std::string(field.name) + " takes " + allowedText(field);
    if (field.kind == Kind::Time) {
        int h = 0, m = 0, s = 0;
        if (!parseTime(text, &h, &m, &s)) return allowed;
        *value = encodeTime(h, m, s);
        // Returns before the range check below, which with the 0 to 0 of a time field would refuse
        // all but midnight.
        return "";
    }
    int n = 0;
    // Numbers are tried first and mean the code, not the text: "1" for delay.off is code 1, 1
    // minute.
    bool known = parseInteger(text, &n);
    if (!known && field.kind == Kind::Choice) {
        for (const Choice& c : field.choices) {
            if (folded(text) == folded(c.text)) {
                n = c.value;
                known = true;
            }
        }
        // Synonyms come last and for switches only, so a level field refuses "enable".
        if (!known && field.choices.data() == kSwitch) known = switchSynonym(text, &n);
    }
    // Applies to a choice given by its text too: "240 Mins" for pack.delay is found as 6 but
    // refused, since setMax is 5.
    if (!known || n < field.setMin || n > field.setMax) return allowed;
    *value = n;
    return "";
}

}  // namespace korvane::tool
