// Power management: the battery-protection voltage option, the power-off
// and power-on delays, the RTC and its wake-up alarm, load defaults and the
// flash update request.
//
// Times go out as plain binary numbers (14 is 0x0E, not BCD). Gets pass
// the MCU's bytes through unchecked, so a 25:61:99 alarm reaches the caller.
#include "api/request.h"

using namespace korvane::api;

extern "C" {

KORVANE_API int KORVANE_CALL GetStartupShutdownOption(int* option) {
    return get(Item::StartupShutdownOption, {notNull(option)}, {u8(option)});
}
KORVANE_API int KORVANE_CALL SetStartupShutdownOption(int option) {
    return set(Item::SetStartupShutdownOption, {inRange(option, 0, 3)}, {uint8_t(option)});
}

// Delay byte: bits 0-2 power-off index, bits 3-5 power-on index, bit 6
// delay-off enable, bit 7 delay-on enable. The get hands out the four fields
// in bit order; the set takes each index followed by its enable. Both
// orders are fixed by existing callers.
KORVANE_API int KORVANE_CALL GetDelayTimeOption(int* powerOffIndex, int* powerOnIndex, int* delayOffEnable,
                                                int* delayOnEnable) {
    return get(Item::DelayTimeOption,
               {notNull(powerOffIndex), notNull(powerOnIndex), notNull(delayOffEnable), notNull(delayOnEnable)},
               {bits(powerOffIndex, 0, 7), bits(powerOnIndex, 3, 7), bit(delayOffEnable, 6), bit(delayOnEnable, 7)});
}
KORVANE_API int KORVANE_CALL SetDelayTimeOption(int powerOffIndex, int delayOffEnable, int powerOnIndex,
                                                int delayOnEnable) {
    return set(Item::SetDelayTimeOption,
               {inRange(powerOffIndex, 0, 7), isSwitch(delayOffEnable), inRange(powerOnIndex, 0, 7),
                isSwitch(delayOnEnable)},
               {uint8_t(powerOffIndex | powerOnIndex << 3 | flag(delayOffEnable, 6) | flag(delayOnEnable, 7))});
}

KORVANE_API int KORVANE_CALL GetAlarmTimer(int* hour, int* minute, int* second) {
    return get(Item::AlarmTimer, {notNull(hour), notNull(minute), notNull(second)},
               {u8(hour, 0), u8(minute, 1), u8(second, 2)});
}
KORVANE_API int KORVANE_CALL SetAlarmTimer(int hour, int minute, int second) {
    return set(Item::SetAlarmTimer, {inRange(hour, 0, 23), inRange(minute, 0, 59), inRange(second, 0, 59)},
               {uint8_t(hour), uint8_t(minute), uint8_t(second)});
}

KORVANE_API int KORVANE_CALL GetRTCStatus(int* alarmEnable) {
    return get(Item::RTCStatus, {notNull(alarmEnable)}, {u8(alarmEnable)});
}
KORVANE_API int KORVANE_CALL SetRTCControl(int alarmEnable) {
    return set(Item::SetRTCControl, {isSwitch(alarmEnable)}, {uint8_t(alarmEnable)});
}

// The MCU's clock keeps only the time of day; no date is sent.
KORVANE_API int KORVANE_CALL SetRTCTimer(int hour, int minute, int second) {
    return set(Item::SetRTCTimer, {inRange(hour, 0, 23), inRange(minute, 0, 59), inRange(second, 0, 59)},
               {uint8_t(hour), uint8_t(minute), uint8_t(second)});
}

KORVANE_API int KORVANE_CALL SetLoadDefault(void) { return set(Item::SetLoadDefault, {}, {}); }

// The request byte is always 0x01: the MCU takes it as "start the update".
KORVANE_API int KORVANE_CALL SetFlashUpdate(void) { return set(Item::SetFlashUpdate, {}, {0x01}); }

}  // extern "C"
