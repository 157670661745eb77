// Battery protection, power delays, the RTC and its alarm, load defaults and
// the flash update request.
#include "board/byte_settings.h"
#include "board/families.h"

namespace korvane::sim {

void installPower(Board& board) {
    using P = PowerState;
    const ByteSettings<P> settings(board, &BoardState::power);
    settings.both(0x11, {{&P::delayOption, onlyBits(0xFF)}});  // every byte is a valid option
    settings.both(0x12, {{&P::startupShutdown, between(0, 3)}});
    settings.both(0x13, {{&P::alarmHour, between(0, 23)},
                         {&P::alarmMinute, between(0, 59)},
                         {&P::alarmSecond, between(0, 59)}});
    settings.both(0x1B, {{&P::rtcAlarmEnable, between(0, 1)}});
    settings.set(0x09, {{&P::clockHour, between(0, 23)},
                        {&P::clockMinute, between(0, 59)},
                        {&P::clockSecond, between(0, 59)}});

    // Load defaults puts the MCU's own settings back as a fresh board has them
    // (the G-sensor's axis data are measured from the clock, so they go on).
    // What the MCU only measures or relays keeps its state: the supply and
    // versions, the PoE controller, the battery pack behind the relay.
    board.handle(kMcuDevice, kSetCommand, 0x08, [](const Frame& request, BoardState& state) {
        if (!request.data.empty()) return Reply::status(kRefused);
        state.modules = ModulesState{};
        state.vehicleIo = VehicleIoState{};
        state.power = PowerState{};
        state.gsensor = GsensorState{};
        return Reply::status(kAccepted);
    });
    // A flash update is started by the single byte 0x01; the board only
    // counts the requests.
    board.handle(kMcuDevice, kSetCommand, 0x20, [](const Frame& request, BoardState& state) {
        if (request.data != std::vector<uint8_t>{0x01}) return Reply::status(kRefused);
        ++state.power.flashUpdates;
        return Reply::status(kAccepted);
    });
}

}  // namespace korvane::sim
