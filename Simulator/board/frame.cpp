#include "board/frame.h"

#include <cstdio>

#include "link/frame_codec.h"

namespace korvane::sim {

namespace {
constexpr size_t kMaxRaw = 4096;
}

std::vector<uint8_t> payloadOf(const Frame& frame) {
    std::vector<uint8_t> p;
    p.reserve(3 + frame.data.size() + 1);
    p.push_back(frame.device);
    p.push_back(frame.command);
    p.push_back(frame.address);
    for (uint8_t b : frame.data) p.push_back(b);
    return p;
}

std::vector<uint8_t> encode(const Frame& frame) {
    std::vector<uint8_t> p = payloadOf(frame);
    p.push_back(link::Crc8(p.data(), p.size()));
    std::vector<uint8_t> wire(2 * p.size() + 2);
    wire.resize(link::EncodeFrame(wire.data(), wire.size(), p.data(), p.size()));
    return wire;
}

std::string describe(const Frame& frame) {
    char head[64];
    std::snprintf(head, sizeof head, "dev %02x cmd %02x addr %02x data", frame.device, frame.command,
                  frame.address);
    std::string s = head;
    for (uint8_t b : frame.data) {
        char hex[4];
        std::snprintf(hex, sizeof hex, " %02x", b);
        s += hex;
    }
    return s;
}

bool FrameDecoder::push(uint8_t byte, Frame& frame) {
    if (byte == link::kStartMarker) {
        if (state_ == State::Collecting) ++dropped_;  // a frame that lost its end
        state_ = State::Collecting;
        raw_.clear();
        return false;
    }
    if (state_ == State::Hunting) return false;
    if (byte != link::kEndMarker) {
        if (raw_.size() >= kMaxRaw) {
            ++dropped_;
            state_ = State::Hunting;
            raw_.clear();
        } else {
            raw_.push_back(byte);
        }
        return false;
    }
    state_ = State::Hunting;
    std::vector<uint8_t> decoded(raw_.size());
    const long n = link::DestuffFrame(decoded.data(), raw_.data(), raw_.size());
    if (n < 4 || link::Crc8(decoded.data(), static_cast<size_t>(n - 1)) != decoded[n - 1]) {
        ++dropped_;
        return false;
    }
    frame.device = decoded[0];
    frame.command = decoded[1];
    frame.address = decoded[2];
    frame.data.assign(decoded.begin() + 3, decoded.begin() + (n - 1));
    return true;
}

}  // namespace korvane::sim
