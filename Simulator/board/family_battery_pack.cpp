// The battery pack behind the relay: its own MCU (inner device 0x00) and
// its smart battery (inner device 0x0A), answering through the board's MCU.
#include <iterator>
#include <optional>

#include "board/battery_pack.h"
#include "board/board.h"
#include "board/families.h"
#include "protocol/frame_codec.h"

namespace korvane::sim {

namespace {
constexpr uint8_t kPackMcu = 0x00, kSmartBattery = 0x0A;
constexpr uint8_t kGet = 0x02, kSet = 0x03;
constexpr uint8_t kRefused = 0x00, kAccepted = 0x01;
constexpr uint8_t kRelayAddress = 0x01;
// F1, device, command, address, crc, F2.
constexpr size_t kShortestInner = 6;

// The delay time settings the pack knows, in minutes (index 6 is the pack's
// own longest one, which the host cannot choose).
constexpr int kDelayMinutes[] = {5, 10, 15, 20, 30, 45, 240};

uint8_t lo(int v) { return static_cast<uint8_t>(v & 0xFF); }
uint8_t hi(int v) { return static_cast<uint8_t>((v >> 8) & 0xFF); }

using Data = std::vector<uint8_t>;

// One item of the pack. A get answers its data bytes; a set receives the
// request's data bytes and answers its status byte.
struct PackRow {
    uint8_t device, command, address;
    Data (*get)(const PackState&);
    uint8_t (*set)(PackState&, const Data&);
};

uint8_t setOutputs(PackState& p, const Data& d) {
    if (d.size() != 1 || d[0] > 0x03) return kRefused;
    p.outputs = d[0];
    return kAccepted;
}

uint8_t setDelayTime(PackState& p, const Data& d) {
    if (d.size() != 1 || d[0] >= std::size(kDelayMinutes)) return kRefused;
    p.delayTimeIndex = d[0];
    p.delayTimeStarted = std::chrono::steady_clock::now();  // a new setting starts over
    return kAccepted;
}

uint8_t flashUpdate(PackState& p, const Data& d) {
    if (d != Data{0x01}) return kRefused;
    ++p.flashUpdates;
    return kAccepted;
}

const PackRow kRows[] = {
    {kPackMcu, kGet, 0x01, [](const PackState& p) { return Data{p.mcuVersion}; }, nullptr},
    {kPackMcu, kGet, 0x02, [](const PackState& p) { return Data{p.hwVersion}; }, nullptr},
    {kPackMcu, kGet, 0x03, [](const PackState& p) { return Data{p.dtpVersion}; }, nullptr},
    {kPackMcu, kGet, 0x04, [](const PackState& p) { return Data{p.blVersion}; }, nullptr},
    {kPackMcu, kGet, 0x0A, [](const PackState& p) { return Data{p.ignition}; }, nullptr},
    {kPackMcu, kGet, 0x0B, [](const PackState& p) { return Data{lo(p.supplyMillivolts), hi(p.supplyMillivolts)}; },
     nullptr},
    {kPackMcu, kGet, 0x0C, [](const PackState& p) { return Data{static_cast<uint8_t>(p.temperature)}; }, nullptr},
    {kPackMcu, kGet, 0x10, [](const PackState& p) { return Data{p.powerType}; }, nullptr},
    {kPackMcu, kGet, 0x12, [](const PackState& p) { return Data{p.powerRange}; }, nullptr},
    {kPackMcu, kGet, 0x21, [](const PackState& p) { return Data{p.outputs}; }, nullptr},
    {kPackMcu, kSet, 0x20, nullptr, flashUpdate},
    {kPackMcu, kSet, 0x21, nullptr, setOutputs},
    {kSmartBattery, kGet, 0x01, [](const PackState& p) { return Data{p.backupChargeState}; }, nullptr},
    {kSmartBattery, kGet, 0x02,
     [](const PackState& p) { return Data{lo(p.batteryMillivolts), hi(p.batteryMillivolts)}; }, nullptr},
    {kSmartBattery, kGet, 0x03, [](const PackState& p) { return Data{static_cast<uint8_t>(p.batteryTemperature)}; },
     nullptr},
    {kSmartBattery, kGet, 0x04, [](const PackState& p) { return Data{lo(p.batteryStatus), hi(p.batteryStatus)}; },
     nullptr},
    {kSmartBattery, kGet, 0x05, [](const PackState& p) { return Data{p.batteryCapacity}; }, nullptr},
    {kSmartBattery, kGet, 0x06, [](const PackState& p) { return Data{lo(p.batteryCurrent), hi(p.batteryCurrent)}; },
     nullptr},
    {kSmartBattery, kGet, 0x0A,
     [](const PackState& p) {
         return Data{lo(p.lowThreshold), hi(p.lowThreshold), lo(p.highThreshold), hi(p.highThreshold)};
     },
     nullptr},
    {kSmartBattery, kGet, 0x0B, [](const PackState& p) { return Data{p.delayTimeIndex}; }, nullptr},
    {kSmartBattery, kGet, 0x0C,
     [](const PackState& p) {
         const int16_t now = packDelayTimeNow(p, std::chrono::steady_clock::now());
         return Data{lo(now), hi(now)};
     },
     nullptr},
    {kSmartBattery, kSet, 0x0B, nullptr, setDelayTime},
};

// The pack's answer data to one inner request, or nothing for an item it
// does not know (it stays silent, as it does for a get that carries data).
std::optional<Data> answerOf(PackState& pack, const Data& inner) {
    const Data args(inner.begin() + 3, inner.end());
    for (const PackRow& row : kRows) {
        if (row.device != inner[0] || row.command != inner[1] || row.address != inner[2]) continue;
        if (row.get) {
            if (!args.empty()) return std::nullopt;
            return row.get(pack);
        }
        return Data{row.set(pack, args)};
    }
    return std::nullopt;
}
}  // namespace

std::vector<uint8_t> innerFrame(const std::vector<uint8_t>& payload) {
    if (payload.size() < 3) return {};
    std::vector<uint8_t> inner(payload.size() + 3);
    inner.resize(protocol::encodeInner(inner.data(), inner.size(), {payload[0], payload[1], payload[2]},
                                       payload.data() + 3, payload.size() - 3));
    return inner;
}

// The relay's answer puts two bytes before the inner frame, which the host
// does not read: the relay channel 0x01 in the address position, as in the
// request, and the inner frame's length (its low byte) as the first data byte.
Frame relayFrame(const std::vector<uint8_t>& inner) {
    Frame frame{kRelayDevice, kRelayCommand, kRelayAddress, {}};
    frame.data.reserve(inner.size() + 1);
    frame.data.push_back(lo(static_cast<int>(inner.size())));
    frame.data.insert(frame.data.end(), inner.begin(), inner.end());
    return frame;
}

bool decodeRelayRequest(const Frame& request, std::vector<uint8_t>* innerPayload) {
    const Data& d = request.data;
    if (request.address != kRelayAddress || d.size() < 2 + kShortestInner) return false;
    const uint8_t* inner = d.data() + 2;
    const size_t n = d.size() - 2;
    const unsigned length = d[0] | (d[1] << 8);
    if (length != protocol::escapedLength(inner, n)) return false;
    if (inner[0] != protocol::kStartMarker || inner[n - 1] != protocol::kEndMarker) return false;
    if (protocol::crc8(inner + 1, n - 3) != inner[n - 2]) return false;
    innerPayload->assign(inner + 1, inner + (n - 2));
    return true;
}

int16_t packDelayTimeNow(const PackState& pack, std::chrono::steady_clock::time_point now) {
    const size_t index = pack.delayTimeIndex < std::size(kDelayMinutes) ? pack.delayTimeIndex : 0;
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - pack.delayTimeStarted).count();
    const long long left = kDelayMinutes[index] * 60LL - (elapsed > 0 ? elapsed : 0);
    return static_cast<int16_t>(left > 0 ? left : 0);
}

void installBatteryPack(Board& board) {
    board.handleAnyAddress(kRelayDevice, kRelayCommand, [](const Frame& request, BoardState& state) {
        PackState& pack = state.pack;
        if (!pack.present) return Reply::none();
        Data inner;
        if (!decodeRelayRequest(request, &inner)) return Reply::none();
        std::optional<Data> data = answerOf(pack, inner);
        if (!data) return Reply::none();

        Data answer;  // the request's inner header, then the answer's data
        answer.reserve(3 + data->size());
        for (size_t i = 0; i < 3; ++i) answer.push_back(inner[i]);
        for (uint8_t b : *data) answer.push_back(b);
        Reply reply = Reply::bytes(relayFrame(innerFrame(answer)).data);
        reply.delayMs = pack.answerDelayMs;
        return reply;
    });
}

}  // namespace korvane::sim
