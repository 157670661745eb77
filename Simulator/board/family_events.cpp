// The frames the board sends on its own, and the one the host sends back:
// the acknowledgement of a PoE port change.
#include "board/battery_pack.h"
#include "board/board.h"
#include "board/events.h"
#include "board/families.h"

namespace korvane::sim {

namespace {
constexpr uint8_t kMcu = 0x00, kBattery = 0x0A, kPoe = 0x0B;
constexpr uint8_t kEvent = 0x04;
constexpr uint8_t kKeyAddress = 0x01, kSystemAlarmAddress = 0x03, kBatteryAddress = 0x01;
constexpr uint8_t kPortChangeAddress = 0x01;
}  // namespace

void raiseKey(Board& board, uint8_t code, uint32_t delayMs) {
    board.sendFrame({kMcu, kEvent, kKeyAddress, {code}}, delayMs);
}

void raiseSystemAlarm(Board& board, uint8_t bits, uint32_t delayMs) {
    board.sendFrame({kMcu, kEvent, kSystemAlarmAddress, {bits}}, delayMs);
}

void raiseBattery(Board& board, uint8_t value, uint32_t delayMs) {
    board.sendFrame({kBattery, kEvent, kBatteryAddress, {value}}, delayMs);
}

void raisePortChange(Board& board, uint8_t value, uint32_t delayMs) {
    board.withState([](BoardState& state) { ++state.events.portChangesRaised; });
    board.sendFrame({kPoe, kEvent, kPortChangeAddress, {value}}, delayMs);
}

bool raisePackAlarm(Board& board, uint8_t bits, uint32_t delayMs) {
    const bool present = board.withState([bits](BoardState& state) {
        if (state.pack.present) state.pack.alarmBits = bits;
        return state.pack.present;
    });
    if (present) board.sendFrame(relayFrame(innerFrame({kBattery, kEvent, kBatteryAddress, bits})), delayMs);
    return present;
}

// The host acknowledges every port change with 0B 04 01 01 and expects no
// answer; the board counts what it got against what it raised.
void installEvents(Board& board) {
    board.handle(kPoe, kEvent, kPortChangeAddress, [](const Frame& request, BoardState& state) {
        EventState& events = state.events;
        const bool expected = events.acknowledgements < events.portChangesRaised;
        if (expected && request.data == std::vector<uint8_t>{0x01})
            ++events.acknowledgements;
        else
            ++events.unexpectedAcknowledgements;
        return Reply::none();
    });
}

}  // namespace korvane::sim
