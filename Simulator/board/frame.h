// Frames as the simulated board sees them: decoded payloads, and the reader
// that turns the bytes arriving on the line into frames.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "protocol/frame_decoder.h"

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

// The frames arriving on the board's line: the protocol core's decoder,
// its frames turned into the board's, and a count of what it dropped (noise
// between frames not counted).
class FrameReader final : private protocol::FrameSink {
public:
    explicit FrameReader(std::function<void(const Frame&)> onFrame) : onFrame_(std::move(onFrame)) {}

    void push(const uint8_t* bytes, size_t count) { decoder_.push(bytes, count, *this); }

    unsigned dropped() const { return dropped_; }

private:
    void onTrace(const char*, size_t) override {}
    void onFrame(const protocol::Frame& frame) override;
    void onDrop(protocol::Drop reason) override {
        if (reason != protocol::Drop::Noise) ++dropped_;
    }

    std::function<void(const Frame&)> onFrame_;
    protocol::FrameDecoder decoder_;
    unsigned dropped_ = 0;
};

}  // namespace korvane::sim
