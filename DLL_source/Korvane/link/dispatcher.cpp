#include "link/dispatcher.h"

#include "api/event_handlers.h"
#include "link/items.h"
#include "link/response_slot.h"
#include "link/tunnel.h"

namespace korvane::link {

namespace {
using Handler = void (*)(const uint8_t* data, int count);

struct Route {
    uint8_t device, command, address;
    Handler handler;
};

// Frames the MCU sends on its own. Answers to requests are routed by the
// item table instead (items.cpp); the relay takes any address.
constexpr Route kEventRoutes[] = {
    {device::kMcu, command::kEvent, 0x01, api::OnKeyEvent},
    {device::kMcu, command::kEvent, 0x03, api::OnSystemAlarmEvent},
    {device::kBattery, command::kEvent, 0x01, api::OnBatteryEvent},
    {device::kPoe, command::kEvent, 0x01, api::OnPortChangeEvent},
};
}  // namespace

void CompleteItem(uint8_t device, uint8_t command, uint8_t address, const uint8_t* data, int count) {
    const ItemRow* row = findItem(device, command, address);
    if (!row) return;  // an item nobody asks for
    ItemSlot& slot = slotOf(row->item);
    const size_t n = static_cast<size_t>(count);
    switch (row->rule) {
        case AnswerRule::Exact:
            if (n == row->count) return slot.complete(1, data, n);
            break;
        case AnswerRule::MoreThanOne:
            if (n > 1) return slot.complete(1, data, n);
            break;
        case AnswerRule::Status:
            if (n == 1) return slot.complete(data[0], data, n);
            break;
    }
    slot.signal();  // wrong length: the request returns 0 at once
}

void DispatchFrame(uint8_t device, uint8_t command, uint8_t address, const uint8_t* data, int count) {
    if (count < 0) return;
    if (device == device::kRelay && command == command::kRelay) return OnRelayFrame(data, count);
    if (command == command::kEvent) {
        for (const Route& route : kEventRoutes)
            if (route.device == device && route.command == command && route.address == address)
                return route.handler(data, count);
        return;
    }
    CompleteItem(device, command, address, data, count);
}

}  // namespace korvane::link
