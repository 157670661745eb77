/*
 * Unwraps the battery pack's inner frames from the relay requests that a session's board received,
 * and wraps scripted pack answers the opposite way, so tests can work with inner frames alone.
 */
#include "support/battery_pack_access.h"

#include "board/battery_pack.h"
#include "support/tab_click.h"

namespace korvane::utility::testing {

namespace {
constexpr uint8_t kSet = 0x03;
}  // namespace

sim::Frame packFrame(uint8_t device, uint8_t command, uint8_t address, std::vector<uint8_t> data) {
    return {device, command, address, std::move(data)};
}

std::vector<sim::Frame> packRequests(const UtilitySession& session) {
    std::vector<sim::Frame> inner;
    for (const sim::Frame& frame : session.requests()) {
        std::vector<uint8_t> payload;
        // Other traffic of the board, such as page 1 still reading, is skipped here, so the result
        // holds pack requests only.
        if (frame.device != sim::kRelayDevice || !sim::decodeRelayRequest(frame, &payload)) continue;
        inner.push_back({payload[0], payload[1], payload[2], {payload.begin() + 3, payload.end()}});
    }
    return inner;
}

std::vector<uint8_t> packSetAnswer(uint8_t device, uint8_t address, uint8_t status) {
    return sim::relayFrame(sim::innerFrame({device, kSet, address, status})).data;
}

void openBatteryPage(UtilitySession& session) {
    session.start();
    clickTab(session.window(), kBatteryPage);
}

}  // namespace korvane::utility::testing
