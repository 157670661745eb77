// The Power-over-Ethernet controller (PSE) behind the MCU: read-only
// queries of device 0x0B. Temperatures are signed bytes; consumptions are
// whole numbers in the controller's unit, passed on unscaled.
#include <cstring>

#include "api/request.h"

using namespace korvane::api;

namespace {
// The two exports that hand out bytes rather than ints: the answer's data
// bytes go to the caller as they came (the item's row guarantees the count).
int getBytes(Item item, unsigned char* out, size_t count) {
    korvane::link::Answer answer;
    const int result = korvane::link::transact(item, {notNull(out)}, {}, &answer);
    if (result == korvane::link::kOk) std::memcpy(out, answer.data, count);
    return result;
}
}  // namespace

extern "C" {

KORVANE_API int KORVANE_CALL GetPSEFWVersion(int* first, int* second) {
    return get(Item::PSEFWVersion, {notNull(first), notNull(second)}, {u8(first, 0), u8(second, 1)});
}
KORVANE_API int KORVANE_CALL GetPSETemperature(int* pse1Celsius, int* pse2Celsius) {
    return get(Item::PSETemperature, {notNull(pse1Celsius), notNull(pse2Celsius)},
               {s8(pse1Celsius, 0), s8(pse2Celsius, 1)});
}
KORVANE_API int KORVANE_CALL GetTotalConsumption(int* total) {
    return get(Item::TotalConsumption, {notNull(total)}, {u8(total)});
}
// Bit k is port k + 1; one byte is written.
KORVANE_API int KORVANE_CALL GetPOEStatus(unsigned char* portPowerBits) {
    return getBytes(Item::POEStatus, portPowerBits, 1);
}
// Ports are numbered 1 to 8; the port is checked before the pointer.
KORVANE_API int KORVANE_CALL GetPortPowerConsumption(int port, int* consumption) {
    return get(Item::PortPowerConsumption, {inRange(port, 1, 8), notNull(consumption)}, {u8(consumption)},
               {uint8_t(port)});
}
// Eight status bytes, port 1 first.
KORVANE_API int KORVANE_CALL GetAllPortLinkStatus(unsigned char* linkStatus8) {
    return getBytes(Item::AllPortLinkStatus, linkStatus8, 8);
}

}  // extern "C"
