// The three-axis acceleration sensor behind the MCU: register reads and
// writes, with the axis data measured at the moment of the read.
#include <chrono>
#include <cstdint>

#include "board/byte_settings.h"
#include "board/families.h"

namespace korvane::sim {

namespace {
constexpr uint8_t kAddress = 0x23;
constexpr int kLastRegister = kGsensorRegisters - 1;
constexpr int kFirstAxisRegister = 50;  // X low, X high, Y low, Y high, Z low, Z high
constexpr int kMaxReadCount = 127;
constexpr int kMaxWriteCount = 64;
constexpr int64_t kSampleMs = 10;  // a new measurement every 10 ms (100 Hz)

// A well-mixed 64-bit hash: the noise of one axis in one sample.
uint64_t mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// The six axis data bytes of the current sample: the resting vector plus a
// little noise, each axis a little-endian 16-bit count.
void measureAxes(const GsensorState& sensor, uint8_t out[6]) {
    const int64_t sample = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count() /
                           kSampleMs;
    const int spread = 2 * sensor.noise + 1;
    for (int axis = 0; axis < 3; ++axis) {
        const int noise = int(mix(uint64_t(sample) * 3 + uint64_t(axis)) % uint64_t(spread)) - sensor.noise;
        const auto value = static_cast<uint16_t>(sensor.rest[axis] + noise);
        out[2 * axis] = static_cast<uint8_t>(value & 0xFF);
        out[2 * axis + 1] = static_cast<uint8_t>(value >> 8);
    }
}
}  // namespace

void installGsensor(Board& board) {
    // Read: first register and count; the answer is the leading byte 0x00
    // and one value per register, 0 for registers the sensor does not have.
    // A read the sensor cannot make is ignored, as gets are.
    board.handle(kMcuDevice, kGetCommand, kAddress, [](const Frame& request, BoardState& state) {
        if (request.data.size() != 2) return Reply::none();
        const int first = request.data[0], count = request.data[1];
        if (count < 1 || count > kMaxReadCount) return Reply::none();
        uint8_t axes[6];
        measureAxes(state.gsensor, axes);
        std::vector<uint8_t> answer{0x00};
        for (int r = first; r < first + count; ++r) {
            if (r > kLastRegister) answer.push_back(0x00);
            else if (r >= kFirstAxisRegister && r < kFirstAxisRegister + 6) answer.push_back(axes[r - kFirstAxisRegister]);
            else answer.push_back(state.gsensor.registers[r]);
        }
        return Reply::bytes(std::move(answer));
    });

    // Write: register, count, then the bytes. The sensor takes the whole run
    // or nothing: the device id (register 0) and registers past the last
    // one cannot be written.
    board.handle(kMcuDevice, kSetCommand, kAddress, [](const Frame& request, BoardState& state) {
        const std::vector<uint8_t>& d = request.data;
        if (d.size() < 2) return Reply::status(kRefused);
        const int first = d[0], count = d[1];
        if (count < 1 || count > kMaxWriteCount || d.size() != size_t(2 + count)) return Reply::status(kRefused);
        if (first < 1 || first + count - 1 > kLastRegister) return Reply::status(kRefused);
        for (int i = 0; i < count; ++i) state.gsensor.registers[first + i] = d[2 + size_t(i)];
        return Reply::status(kAccepted);
    });
}

}  // namespace korvane::sim
