#include "board/frame.h"

#include <cstdio>

#include "protocol/frame_codec.h"

namespace korvane::sim {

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
    std::vector<uint8_t> wire(protocol::wireCapacity(frame.data.size()));
    wire.resize(protocol::encode(wire.data(), wire.size(), {frame.device, frame.command, frame.address},
                                 frame.data.data(), frame.data.size()));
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

void FrameReader::onFrame(const protocol::Frame& frame) {
    Frame f;
    f.device = frame.device;
    f.command = frame.command;
    f.address = frame.address;
    // Copies the bytes, so the frame owns its data apart from the decoder's.
    f.data.assign(frame.data, frame.data + frame.count);
    onFrame_(f);
}

}  // namespace korvane::sim
