// Frames as the simulated board sees them: decoded payloads, and a push
// decoder that turns the bytes arriving on the line into frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvane::sim {

struct Frame {
    uint8_t device = 0;
    uint8_t command = 0;
    uint8_t address = 0;
    std::vector<uint8_t> data;  // without header and CRC byte

    bool operator==(const Frame&) const = default;
};

// Payload bytes of a frame (header and data, without the CRC byte).
std::vector<uint8_t> payloadOf(const Frame& frame);

// The wire bytes of a frame: CRC appended, stuffed, between the markers.
std::vector<uint8_t> encode(const Frame& frame);

// "dev 00 cmd 02 addr 01 data 05" for logs.
std::string describe(const Frame& frame);

class FrameDecoder {
public:
    // Feeds one byte; returns true when it completed a valid frame, which is
    // then in `frame`. Malformed frames (bad escape, bad CRC, too short, too
    // long) are dropped and counted.
    bool push(uint8_t byte, Frame& frame);

    unsigned dropped() const { return dropped_; }

private:
    enum class State { Hunting, Collecting } state_ = State::Hunting;
    std::vector<uint8_t> raw_;
    unsigned dropped_ = 0;
};

}  // namespace korvane::sim
