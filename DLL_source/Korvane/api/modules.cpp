// The plug-in modules' switches, the SIM routing and the watchdog.
//
// A get and the set of the same module share their address and bit layout,
// so a value read can be written back unchanged. Switch arguments are
// checked to be 0 or 1 before their bit is built.
#include "api/request.h"

using namespace korvane::api;

extern "C" {

// WWAN byte: bit 0 WWAN 1 wake-up, bit 1 WWAN 1, bit 3 WWAN 2.
KORVANE_API int KORVANE_CALL GetWWANStatus(int* wwan1, int* wwan1Wakeup, int* wwan2) {
    return get(Item::WWANStatus, {notNull(wwan1), notNull(wwan1Wakeup), notNull(wwan2)},
               {bit(wwan1, 1), bit(wwan1Wakeup, 0), bit(wwan2, 3)});
}
// Checked in the interface's long-standing order WWAN 1, WWAN 2, wake-up;
// any of them out of range gives -6.
KORVANE_API int KORVANE_CALL SetWWANControl(int wwan1, int wwan1Wakeup, int wwan2) {
    return set(Item::SetWWANControl, {isSwitch(wwan1), isSwitch(wwan2), isSwitch(wwan1Wakeup)},
               {uint8_t(flag(wwan1, 1) | flag(wwan1Wakeup, 0) | flag(wwan2, 3))});
}

// WiFi byte: bit 0 WiFi 1 enable, bit 1 WiFi 2 enable, bit 3 WiFi 1 power, bit 4 WiFi 2 power.
KORVANE_API int KORVANE_CALL GetWiFiStatus(int* wifi1, int* wifi2, int* wifi1Power, int* wifi2Power) {
    return get(Item::WiFiStatus, {notNull(wifi1), notNull(wifi2), notNull(wifi1Power), notNull(wifi2Power)},
               {bit(wifi1, 0), bit(wifi2, 1), bit(wifi1Power, 3), bit(wifi2Power, 4)});
}
KORVANE_API int KORVANE_CALL SetWiFiControl(int wifi1, int wifi2, int wifi1Power, int wifi2Power) {
    return set(Item::SetWiFiControl, {isSwitch(wifi1), isSwitch(wifi2), isSwitch(wifi1Power), isSwitch(wifi2Power)},
               {uint8_t(flag(wifi1, 0) | flag(wifi2, 1) | flag(wifi1Power, 3) | flag(wifi2Power, 4))});
}

KORVANE_API int KORVANE_CALL GetBTStatus(int* enable) { return get(Item::BTStatus, {notNull(enable)}, {bit(enable, 0)}); }
KORVANE_API int KORVANE_CALL SetBTControl(int enable) {
    return set(Item::SetBTControl, {isSwitch(enable)}, {flag(enable, 0)});
}

// GPS is the whole byte both ways: a value other than 0 or 1 reaches the caller as sent.
KORVANE_API int KORVANE_CALL GetGPSStatus(int* enable) { return get(Item::GPSStatus, {notNull(enable)}, {u8(enable)}); }
KORVANE_API int KORVANE_CALL SetGPSControl(int enable) {
    return set(Item::SetGPSControl, {isSwitch(enable)}, {uint8_t(enable)});
}

KORVANE_API int KORVANE_CALL GetUSBStatus(int* enable) { return get(Item::USBStatus, {notNull(enable)}, {bit(enable, 1)}); }
KORVANE_API int KORVANE_CALL SetUSBControl(int enable) {
    return set(Item::SetUSBControl, {isSwitch(enable)}, {flag(enable, 1)});
}

// The one get that sends data (the module asked about), and the one that
// checks an input before its pointer.
KORVANE_API int KORVANE_CALL GetSIMCardStatus(int wwanModule, int* simChoice) {
    return get(Item::SIMCardStatus, {isSwitch(wwanModule), notNull(simChoice)}, {bit(simChoice, 0)},
               {uint8_t(wwanModule)});
}
KORVANE_API int KORVANE_CALL SetSIMCardSelect(int wwanModule, int simChoice) {
    return set(Item::SetSIMCardSelect, {isSwitch(wwanModule), isSwitch(simChoice)},
               {uint8_t(wwanModule), uint8_t(simChoice)});
}

// The watchdog is written at two addresses (enable at 0x1C, timeout at 0x1D)
// and read together at 0x1C: enable in bit 7 of byte 0, the timeout in byte 1.
KORVANE_API int KORVANE_CALL GetWatchdogConfig(int* enable, int* timeoutSeconds) {
    return get(Item::WatchdogConfig, {notNull(enable), notNull(timeoutSeconds)},
               {bit(enable, 7), u8(timeoutSeconds, 1)});
}
KORVANE_API int KORVANE_CALL SetWatchdogControl(int enable) {
    return set(Item::SetWatchdogControl, {isSwitch(enable)}, {flag(enable, 7)});
}
KORVANE_API int KORVANE_CALL SetWatchdogTimer(int timeoutSeconds) {
    return set(Item::SetWatchdogTimer, {inRange(timeoutSeconds, 3, 255)}, {uint8_t(timeoutSeconds)});
}

}  // extern "C"
