// The length of the frame a client is sending, counted as its bytes come,
// so that a frame longer than any request is cut at its first byte too many
// rather than at the decoder's own capacity.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/frame_codec.h"

namespace korvane::daemon {

class FrameLength {
public:
    // Takes the next bytes; false once a frame, its markers counted, has
    // passed limit bytes.
    bool push(const uint8_t* bytes, size_t count, size_t limit) {
        for (size_t i = 0; i < count; ++i) {
            if (bytes[i] == protocol::kStartMarker) {
                length_ = 1;
                ++begun_;  // a start marker inside a frame begins a new one, as the decoder does
            } else if (length_ > 0) {
                ++length_;
                if (length_ > limit) return false;
                if (bytes[i] == protocol::kEndMarker) length_ = 0;
            }
        }
        return true;
    }

    bool inFrame() const { return length_ > 0; }
    // Start markers so far: a change tells that a frame began.
    uint64_t begun() const { return begun_; }

private:
    size_t length_ = 0;  // bytes of the frame in progress, 0 outside one
    uint64_t begun_ = 0;
};

}  // namespace korvane::daemon
