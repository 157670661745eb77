#include "protocol/routes.h"

#include "protocol/frame_codec.h"

namespace korvane::protocol {

namespace {
struct EventRow {
    uint8_t device, address;
    Route route;
};

// Frames the MCU sends on its own (command 0x04). Answers to requests are
// routed by the item table instead; the relay takes any address.
constexpr EventRow kEvents[] = {
    {device::kMcu, 0x01, Route::KeyEvent},
    {device::kMcu, 0x03, Route::SystemAlarm},
    {device::kBattery, 0x01, Route::BatteryEvent},
    {device::kPoe, 0x01, Route::PortChange},
};

// The pack's alarm travels as relay data: a leading byte, then the inner
// frame F1 0A 04 01 value crc F2.
enum class PackAlarmShape { No, Valid, BadCrc };
PackAlarmShape packAlarmShape(const Frame& frame) {
    const uint8_t* d = frame.data;
    if (frame.count != 8 || d[1] != kStartMarker || d[2] != device::kBattery || d[3] != command::kEvent ||
        d[4] != 0x01 || d[7] != kEndMarker)
        return PackAlarmShape::No;
    return crc8(d + 2, 4) == d[6] ? PackAlarmShape::Valid : PackAlarmShape::BadCrc;
}
}  // namespace

const ItemRow* itemOf(const Frame& frame) { return findItem(frame.device, frame.command, frame.address); }

Route routeOf(const Frame& frame) {
    if (frame.device == device::kRelay && frame.command == command::kRelay) {
        switch (packAlarmShape(frame)) {
            case PackAlarmShape::Valid: return Route::PackAlarm;
            case PackAlarmShape::BadCrc: return Route::None;  // never the answer of a request
            case PackAlarmShape::No: return frame.count == 0 ? Route::None : Route::Relay;
        }
    }
    if (frame.command == command::kEvent) {
        for (const EventRow& row : kEvents)
            if (row.device == frame.device && row.address == frame.address) return row.route;
        return Route::None;
    }
    return itemOf(frame) ? Route::Answer : Route::None;
}

void Router::on(Route route, Handler handler) {
    handlers_[static_cast<size_t>(route)].store(handler, std::memory_order_release);
}

bool Router::dispatch(const Frame& frame) const {
    const Route route = routeOf(frame);
    const Handler handler = handlers_[static_cast<size_t>(route)].load(std::memory_order_acquire);
    if (!handler) return false;
    handler(frame);
    return true;
}

}  // namespace korvane::protocol
