// The PoE controller (device 0x0B): eight ports with power states, what
// each powered port consumes, their link status, two temperatures and the
// total. Nothing is set through the line; tests change the state directly.
#include <cstdint>

#include "board/board.h"
#include "board/families.h"

namespace korvane::sim {

namespace {
constexpr uint8_t kPoeDevice = 0x0B, kGet = 0x02;

// An unpowered port consumes nothing, whatever is plugged in.
uint8_t consumption(const PoeState& poe, int port) {
    return (poe.powered >> (port - 1)) & 1 ? poe.draw[port - 1] : 0;
}

uint8_t total(const PoeState& poe) {
    int sum = 0;
    for (int port = 1; port <= 8; ++port) sum += consumption(poe, port);
    return static_cast<uint8_t>(sum > 0xFF ? 0xFF : sum);  // the controller saturates its one byte
}
}  // namespace

void installPoe(Board& board) {
    struct Row {
        uint8_t address;
        Reply (*answer)(const PoeState&);
    };
    static constexpr Row kRows[] = {
        {0x04, [](const PoeState& p) { return Reply::bytes({p.firmware[0], p.firmware[1]}); }},
        {0x05,
         [](const PoeState& p) {
             return Reply::bytes({static_cast<uint8_t>(p.temperature[0]), static_cast<uint8_t>(p.temperature[1])});
         }},
        {0x06, [](const PoeState& p) { return Reply::bytes({total(p)}); }},
        {0x08, [](const PoeState& p) { return Reply::bytes({p.powered}); }},
        {0x10, [](const PoeState& p) { return Reply::bytes(std::vector<uint8_t>(p.link, p.link + 8)); }},
    };
    for (const Row& row : kRows) {
        auto answer = row.answer;
        board.handle(kPoeDevice, kGet, row.address, [answer](const Frame& request, BoardState& state) {
            if (!request.data.empty()) return Reply::none();
            return answer(state.poe);
        });
    }
    // One port's consumption: the request names the port, 1 to 8.
    board.handle(kPoeDevice, kGet, 0x0C, [](const Frame& request, BoardState& state) {
        if (request.data.size() != 1 || request.data[0] < 1 || request.data[0] > 8) return Reply::none();
        return Reply::bytes({consumption(state.poe, request.data[0])});
    });
}

}  // namespace korvane::sim
