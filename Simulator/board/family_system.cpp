// Versions and the vehicle supply: read-only items of the MCU.
#include <cstdint>

#include "board/board.h"
#include "board/families.h"

namespace korvane::sim {

namespace {
constexpr uint8_t kMcu = 0x00, kGet = 0x02;

// Two-byte values go low byte first: 300 is 0x012C and is sent as 2C 01.
uint8_t lo(uint16_t v) { return static_cast<uint8_t>(v & 0xFF); }
uint8_t hi(uint16_t v) { return static_cast<uint8_t>(v >> 8); }
}  // namespace

// Registers one get handler per table row. A handler reads the state when the request comes, so a
// changed value shows in the next reply; a further read-only item needs only a new row.
void installSystem(Board& board) {
    struct Row {
        uint8_t address;
        // A plain function pointer, so the lambdas in the table cannot capture; all they use comes
        // through the argument.
        Reply (*answer)(SystemState&);
    };
    static constexpr Row kRows[] = {
        {0x01, [](SystemState& s) { return Reply::bytes({s.mcuVersion}); }},
        {0x02, [](SystemState& s) { return Reply::bytes({s.hwVersion}); }},
        {0x03, [](SystemState& s) { return Reply::bytes({s.dtpVersion}); }},
        {0x04, [](SystemState& s) { return Reply::bytes({s.blVersion}); }},
        {0x0A, [](SystemState& s) { return Reply::bytes({s.ignition}); }},
        {0x0B, [](SystemState& s) { return Reply::bytes({lo(s.supplyDeciVolts), hi(s.supplyDeciVolts)}); }},
        {0x0C, [](SystemState& s) { return Reply::bytes({static_cast<uint8_t>(s.temperature)}); }},
        {0x10, [](SystemState& s) { return Reply::bytes({s.powerType}); }},
        {0x24, [](SystemState& s) { return Reply::bytes({lo(s.inputFrequency), hi(s.inputFrequency)}); }},
    };
    for (const Row& row : kRows) {
        // Captured by value below, so the handler holds no reference to the loop.
        auto answer = row.answer;
        board.handle(kMcu, kGet, row.address,
                     [answer](const Frame& request, BoardState& state) {
                         if (!request.data.empty()) return Reply::none();  // gets carry no data
                         return answer(state.system);
                     });
    }
}

}  // namespace korvane::sim
