// The vehicle-side signals: digital outputs and inputs, CAN transceiver
// power, the programmable LEDs, wake-on-LAN and the external 12 V output.
//
// One data byte per item, the same layout for the get answer and the set
// request. Bit items ignore the bits they do not list; wake-on-LAN and
// external 12 V are whole bytes, passed through as the MCU sends them.
#include "api/request.h"

using namespace korvane::api;

namespace {
// Four switches in bits 0 to 3, the first argument in bit 0.
uint8_t nibble(int first, int second, int third, int fourth) {
    return uint8_t(flag(first, 0) | flag(second, 1) | flag(third, 2) | flag(fourth, 3));
}
}  // namespace

extern "C" {

KORVANE_API int KORVANE_CALL GetMDOStatus(int* mdo1, int* mdo2, int* mdo3, int* mdo4) {
    return get(Item::MDOStatus, {notNull(mdo1), notNull(mdo2), notNull(mdo3), notNull(mdo4)},
               {bit(mdo1, 0), bit(mdo2, 1), bit(mdo3, 2), bit(mdo4, 3)});
}
KORVANE_API int KORVANE_CALL SetMDOControl(int mdo1, int mdo2, int mdo3, int mdo4) {
    return set(Item::SetMDOControl, {isSwitch(mdo1), isSwitch(mdo2), isSwitch(mdo3), isSwitch(mdo4)},
               {nibble(mdo1, mdo2, mdo3, mdo4)});
}

KORVANE_API int KORVANE_CALL GetMDIStatus(int* mdi1, int* mdi2, int* mdi3, int* mdi4) {
    return get(Item::MDIStatus, {notNull(mdi1), notNull(mdi2), notNull(mdi3), notNull(mdi4)},
               {bit(mdi1, 0), bit(mdi2, 1), bit(mdi3, 2), bit(mdi4, 3)});
}

KORVANE_API int KORVANE_CALL GetCANPowerStatus(int* power) {
    return get(Item::CANPowerStatus, {notNull(power)}, {bit(power, 0)});
}
KORVANE_API int KORVANE_CALL SetCANPowerControl(int power) {
    return set(Item::SetCANPowerControl, {isSwitch(power)}, {flag(power, 0)});
}

KORVANE_API int KORVANE_CALL GetProgramLEDStatus(int* led1, int* led2, int* led3, int* led4) {
    return get(Item::ProgramLEDStatus, {notNull(led1), notNull(led2), notNull(led3), notNull(led4)},
               {bit(led1, 0), bit(led2, 1), bit(led3, 2), bit(led4, 3)});
}
KORVANE_API int KORVANE_CALL SetProgramLEDControl(int led1, int led2, int led3, int led4) {
    return set(Item::SetProgramLEDControl, {isSwitch(led1), isSwitch(led2), isSwitch(led3), isSwitch(led4)},
               {nibble(led1, led2, led3, led4)});
}

KORVANE_API int KORVANE_CALL GetWakeOnLanStatus(int* state) {
    return get(Item::WakeOnLanStatus, {notNull(state)}, {u8(state)});
}
KORVANE_API int KORVANE_CALL SetWakeOnLanControl(int state) {
    return set(Item::SetWakeOnLanControl, {isSwitch(state)}, {uint8_t(state)});
}

KORVANE_API int KORVANE_CALL GetExternal12VStatus(int* state) {
    return get(Item::External12VStatus, {notNull(state)}, {u8(state)});
}
KORVANE_API int KORVANE_CALL SetExternal12VControl(int state) {
    return set(Item::SetExternal12VControl, {isSwitch(state)}, {uint8_t(state)});
}

}  // extern "C"
