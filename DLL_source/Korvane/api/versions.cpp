// The MCU's versions and the vehicle supply: read-only queries, one data
// byte each except the two 16-bit values.
#include "api/request.h"

using namespace korvane::api;

extern "C" {

KORVANE_API int KORVANE_CALL GetMCUVersion(int* v) { return get(Item::MCUVersion, {notNull(v)}, {u8(v)}); }
KORVANE_API int KORVANE_CALL GetHWVersion(int* v) { return get(Item::HWVersion, {notNull(v)}, {u8(v)}); }
KORVANE_API int KORVANE_CALL GetDTPVersion(int* v) { return get(Item::DTPVersion, {notNull(v)}, {u8(v)}); }
KORVANE_API int KORVANE_CALL GetBLVersion(int* v) { return get(Item::BLVersion, {notNull(v)}, {u8(v)}); }
KORVANE_API int KORVANE_CALL GetIgnitionStatus(int* v) {
    return get(Item::IgnitionStatus, {notNull(v)}, {u8(v)});
}
// The MCU reports tenths of a volt; the export returns millivolts.
KORVANE_API int KORVANE_CALL GetSupplyVoltage(int* mv) {
    return get(Item::SupplyVoltage, {notNull(mv)}, {u16(mv, 0, 100)});
}
KORVANE_API int KORVANE_CALL GetSystemTemperature(int* c) {
    return get(Item::SystemTemperature, {notNull(c)}, {s8(c)});
}
KORVANE_API int KORVANE_CALL GetPowerType(int* v) { return get(Item::PowerType, {notNull(v)}, {u8(v)}); }
KORVANE_API int KORVANE_CALL GetInputFrequency(int* hz) {
    return get(Item::InputFrequency, {notNull(hz)}, {u16(hz)});
}

}  // extern "C"
