// The push decoder: bytes go in as they come off a line, in any chunks;
// whole frames and dropped ones come out, to a FrameSink.
//
// It keeps its state between pushes (a frame may arrive a byte at a time),
// holds its buffers inside itself, and allocates nothing. With tracing on it
// also hands the sink the library's trace text of what it saw, byte for
// byte as the receive trace shows it:
//
//   Read  <= f1 00 02 01 07 xx f2  CRC:xx(xx)
//   Decoding=>  00 02 01 07 xx
//
// Bytes before a start marker are traced too (noise), and a frame dropped
// for its length, an escape or its CRC ends with what the trace had so far.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvane::protocol {

// The longest frame taken, counted in stuffed bytes between the markers.
inline constexpr size_t kFrameCapacity = 1024;

// A decoded frame: header and data bytes, CRC checked and removed. data
// points into the decoder and is valid until the next push. start is where
// its start marker stood among all the bytes pushed into the decoder (0 is
// the first): what came before something else on the line has the smaller
// position.
struct Frame {
    uint8_t device;
    uint8_t command;
    uint8_t address;
    const uint8_t* data;
    size_t count;
    uint64_t start;
};

enum class Drop : uint8_t {
    Noise,      // a byte outside any frame (one call per byte)
    Restarted,  // a start marker inside a frame: the frame so far is dropped, a new one begins
    TooLong,    // more than kFrameCapacity bytes before the end marker
    BadEscape,  // F0 followed by anything but 00..03, or F0 last
    BadCrc,
    TooShort,   // fewer than header and CRC
    Stalled,    // the line went quiet in the middle of a frame (abandon())
};

class FrameSink {
public:
    // Trace text, only from a decoder made with tracing on.
    virtual void onTrace(const char* text, size_t length) = 0;
    // A whole frame; the trace of the frame is complete before this call.
    virtual void onFrame(const Frame& frame) = 0;
    // A dropped frame or a noise byte. Every drop but Noise and Restarted
    // ends the trace of the frame; noise and a restart belong to the trace of
    // the frame that follows.
    virtual void onDrop(Drop reason) = 0;

protected:
    ~FrameSink() = default;
};

class FrameDecoder {
public:
    explicit FrameDecoder(bool tracing = false) : tracing_(tracing) {}

    void push(const uint8_t* bytes, size_t count, FrameSink& sink);

    // True between a start marker and the end of its frame.
    bool inFrame() const { return state_ == State::Collecting; }

    // How many bytes have been pushed since the decoder was made or reset:
    // the position the next byte will have.
    uint64_t position() const { return pushed_; }

    // Bytes of the frame under way so far (while inFrame()).
    uint64_t frameBytes() const { return pushed_ - frameStart_; }

    // Drops the frame in progress (the line went quiet within it); the next
    // start marker begins a new one. Nothing happens outside a frame.
    void abandon(FrameSink& sink);

    // Forgets everything, as a new decoder.
    void reset();

private:
    void pushByte(uint8_t byte, FrameSink& sink);
    void endFrame(FrameSink& sink);
    void traceText(const char* text, size_t length, FrameSink& sink);
    void traceByte(uint8_t byte, FrameSink& sink);

    enum class State : uint8_t { Hunting, Collecting };
    const bool tracing_;
    State state_ = State::Hunting;
    uint64_t pushed_ = 0;      // bytes pushed so far
    uint64_t frameStart_ = 0;  // position of the current frame's start marker
    size_t rawCount_ = 0;
    uint8_t raw_[kFrameCapacity] = {};
    uint8_t decoded_[kFrameCapacity] = {};
};

}  // namespace korvane::protocol
