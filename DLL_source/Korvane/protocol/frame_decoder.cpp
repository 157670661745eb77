/*
 * Runs a two-state machine over the incoming bytes. While hunting, bytes are reported as noise
 * until a start marker; while collecting, they gather still stuffed in a fixed buffer until the
 * end marker. endFrame then destuffs them, checks the CRC and length, and gives the sink either a
 * frame or a drop reason. Sink calls are made synchronously from within push, and state carries
 * over between pushes, so the bytes of one line must arrive in order.
 */
#include "protocol/frame_decoder.h"

#include "protocol/frame_codec.h"

namespace korvane::protocol {

namespace {
constexpr char kDigits[] = "0123456789abcdef";

// Header (device, command, address) and CRC.
constexpr long kShortestFrame = 4;

// Traces bytes as " xx" each, in pieces of a small buffer, so that a long
// frame costs no large one.
void traceDecoded(const uint8_t* bytes, size_t count, FrameSink& sink) {
    // Holds 32 bytes at three characters each; 40 bytes go out as pieces of 96 and 24 characters.
    char piece[96];
    size_t length = 0;
    for (size_t i = 0; i < count; ++i) {
        if (length + 3 > sizeof piece) {
            sink.onTrace(piece, length);
            length = 0;
        }
        piece[length++] = ' ';
        piece[length++] = kDigits[bytes[i] >> 4];
        piece[length++] = kDigits[bytes[i] & 0x0F];
    }
    if (length) sink.onTrace(piece, length);
}
}  // namespace

void FrameDecoder::traceText(const char* text, size_t length, FrameSink& sink) {
    if (tracing_) sink.onTrace(text, length);
}

void FrameDecoder::traceByte(uint8_t byte, FrameSink& sink) {
    if (!tracing_) return;
    const char text[3] = {kDigits[byte >> 4], kDigits[byte & 0x0F], ' '};
    sink.onTrace(text, sizeof text);
}

void FrameDecoder::push(const uint8_t* bytes, size_t count, FrameSink& sink) {
    for (size_t i = 0; i < count; ++i) pushByte(bytes[i], sink);
}

void FrameDecoder::pushByte(uint8_t byte, FrameSink& sink) {
    const uint64_t position = pushed_++;
    // Done in both states, so after a restart the position is that of the newest marker, not of
    // the abandoned frame.
    if (byte == kStartMarker) frameStart_ = position;
    if (state_ == State::Hunting) {
        // Every byte is traced; bytes before a start marker are dropped.
        if (byte == kStartMarker) {
            traceText("Read  <= ", 9, sink);
            traceByte(byte, sink);
            state_ = State::Collecting;
            rawCount_ = 0;
            return;
        }
        traceByte(byte, sink);
        sink.onDrop(Drop::Noise);
        return;
    }
    traceByte(byte, sink);
    if (byte == kStartMarker) {
        // Two start markers in a row lose no bytes, so the second is not reported as a drop.
        if (rawCount_ > 0) sink.onDrop(Drop::Restarted);
        rawCount_ = 0;
        return;
    }
    if (byte == kEndMarker) {
        // Leaves the frame before the sink is called, so inFrame() is already false inside onFrame
        // or onDrop.
        state_ = State::Hunting;
        endFrame(sink);
        return;
    }
    // Tested after the end marker, so exactly 1024 bytes still make a frame. The 1025th drops it,
    // and what follows counts as noise until the next start marker.
    if (rawCount_ == kFrameCapacity) {
        traceText("\r\n   RecvBuffer is not enough\r\n", 31, sink);
        state_ = State::Hunting;
        sink.onDrop(Drop::TooLong);
        return;
    }
    raw_[rawCount_++] = byte;
}

void FrameDecoder::endFrame(FrameSink& sink) {
    const long length = destuffFrame(decoded_, raw_, rawCount_);
    if (length < 0) return sink.onDrop(Drop::BadEscape);
    // With no byte ahead of the CRC there is nothing to check. Lengths 2 and 3 are checked first,
    // so they report BadCrc on a mismatch and TooShort otherwise.
    if (length >= 2) {
        const uint8_t crc = crc8(decoded_, static_cast<size_t>(length - 1));
        if (tracing_) {
            const char text[] = {' ', 'C', 'R', 'C', ':', kDigits[crc >> 4], kDigits[crc & 0x0F], '(',
                                 kDigits[decoded_[length - 1] >> 4], kDigits[decoded_[length - 1] & 0x0F], ')'};
            sink.onTrace(text, sizeof text);
        }
        if (crc != decoded_[length - 1]) return sink.onDrop(Drop::BadCrc);
    }
    if (length < kShortestFrame) return sink.onDrop(Drop::TooShort);

    if (tracing_) {
        sink.onTrace("\r\nDecoding=> ", 13);
        traceDecoded(decoded_, static_cast<size_t>(length), sink);
        sink.onTrace("\r\n", 2);
    }
    // For 00 02 01 07 and a CRC, length is 5, so count is 1 and data points at 07. With count 0,
    // data points at the CRC byte and must not be read.
    const Frame frame{decoded_[0], decoded_[1], decoded_[2],
                      decoded_ + 3, static_cast<size_t>(length - kShortestFrame), frameStart_};
    sink.onFrame(frame);
}

void FrameDecoder::abandon(FrameSink& sink) {
    if (state_ != State::Collecting) return;
    state_ = State::Hunting;
    rawCount_ = 0;
    sink.onDrop(Drop::Stalled);
}

// Positions start again at 0 and a frame under way vanishes without an onDrop, unlike in abandon,
// which keeps the count running.
void FrameDecoder::reset() {
    state_ = State::Hunting;
    pushed_ = frameStart_ = 0;
    rawCount_ = 0;
}

}  // namespace korvane::protocol
