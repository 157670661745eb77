// Vehicle-side signals: digital outputs and inputs, CAN power, LEDs,
// wake-on-LAN and the external 12 V output.
#include "board/byte_settings.h"
#include "board/families.h"

namespace korvane::sim {

void installVehicleIo(Board& board) {
    using V = VehicleIoState;
    const ByteSettings<V> settings(board, &BoardState::vehicleIo);
    settings.both(0x21, {{&V::outputs, onlyBits(0x0F)}});
    settings.get(0x22, {&V::inputs});  // inputs are read only; tests wire them through the state
    settings.both(0x2A, {{&V::canPower, onlyBits(0x01)}});
    settings.both(0x33, {{&V::leds, onlyBits(0x0F)}});
    settings.both(0x36, {{&V::wakeOnLan, between(0, 1)}});
    settings.both(0x37, {{&V::external12V, between(0, 1)}});
}

}  // namespace korvane::sim
