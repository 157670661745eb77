// Plug-in modules, SIM routing and the watchdog.
#include "board/byte_settings.h"
#include "board/families.h"

namespace korvane::sim {

void installModules(Board& board) {
    using M = ModulesState;
    const ByteSettings<M> settings(board, &BoardState::modules);
    settings.both(0x15, {{&M::wwan, onlyBits(0x0B)}});
    settings.both(0x16, {{&M::wifi, onlyBits(0x1B)}});
    settings.both(0x17, {{&M::bluetooth, onlyBits(0x01)}});
    settings.both(0x18, {{&M::gps, between(0, 1)}});
    settings.both(0x19, {{&M::usb, onlyBits(0x02)}});
    // The watchdog's switch and timeout are set apart and read together.
    settings.get(0x1C, {&M::watchdogControl, &M::watchdogTimeout});
    settings.set(0x1C, {{&M::watchdogControl, onlyBits(0x80)}});
    settings.set(0x1D, {{&M::watchdogTimeout, between(3, 255)}});

    // SIM routing is per WWAN module: the get names the module, the set the
    // module and then the SIM socket.
    board.handle(kMcuDevice, kGetCommand, 0x2D, [](const Frame& request, BoardState& state) {
        if (request.data.size() != 1 || request.data[0] > 1) return Reply::none();
        return Reply::bytes({state.modules.simOfWwan[request.data[0]]});
    });
    board.handle(kMcuDevice, kSetCommand, 0x2D, [](const Frame& request, BoardState& state) {
        if (request.data.size() != 2 || request.data[0] > 1 || request.data[1] > 1) return Reply::status(kRefused);
        state.modules.simOfWwan[request.data[0]] = request.data[1];
        return Reply::status(kAccepted);
    });
}

}  // namespace korvane::sim
