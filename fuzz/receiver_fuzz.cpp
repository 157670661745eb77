// Fuzz target for everything that arrives on the serial line, in-process:
// no line, no thread.
//
// The input goes through the receive path as the receive thread runs it
// (link::Receiver: the protocol core's decoder, the receive trace, the
// routing to the answer slots and the relay), split into reads of the sizes
// the first byte picks. Two properties are checked on the way:
//
//   - the decoder gives the same frames, drops and trace text whatever the
//     split (a frame may arrive a byte at a time or with the next one);
//   - every frame it gives is within its buffer and routed by its header.
//
// Input layout: byte 0 picks the split (0: one push, else pushes of at most
// that many bytes), the rest is what the board sends.
#include <stdio.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "link/receiver.h"
#include "link/response_slot.h"
#include "protocol/frame_decoder.h"
#include "protocol/routes.h"

namespace {

using korvane::protocol::Drop;
using korvane::protocol::Frame;
using korvane::protocol::FrameDecoder;
using korvane::protocol::FrameSink;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "receiver_fuzz: %s\n", what);
    std::abort();
}

// Everything a decoder hands out, as one text: trace, frames and drops in
// the order they came.
class Transcript final : public FrameSink {
public:
    std::string text;

    void onTrace(const char* t, size_t n) override { text.append(t, n); }
    void onFrame(const Frame& frame) override {
        if (frame.count + 4 > korvane::protocol::kFrameCapacity) fail("a frame larger than the buffer");
        text += "[frame ";
        text.append(reinterpret_cast<const char*>(frame.data), frame.count);
        text += ']';
        (void)korvane::protocol::routeOf(frame);
    }
    void onDrop(Drop reason) override {
        text += "[drop ";
        text += static_cast<char>('0' + static_cast<int>(reason));
        text += ']';
    }
};

std::string transcribe(const uint8_t* bytes, size_t count, size_t piece) {
    FrameDecoder decoder(true);
    Transcript transcript;
    for (size_t at = 0; at < count;) {
        const size_t n = piece == 0 || count - at < piece ? count - at : piece;
        decoder.push(bytes + at, n, transcript);
        at += n;
    }
    return transcript.text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The receive trace of every input would cost more than the input.
    if (!std::freopen("/dev/null", "w", stdout)) fail("cannot silence the trace");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t piece = data[0];
    const uint8_t* bytes = data + 1;
    const size_t count = size - 1;

    if (transcribe(bytes, count, piece) != transcribe(bytes, count, 0)) fail("the split changed what came out");

    // The library's own receive path: trace, slots and relay. Every item's
    // slot is armed, as if a request of each waited for its answer.
    for (size_t i = 0; i < korvane::protocol::kItemCount; ++i) {
        korvane::link::slotOf(static_cast<korvane::protocol::Item>(i)).reset();
        korvane::link::slotOf(static_cast<korvane::protocol::Item>(i)).opensAt(0);
    }
    korvane::link::tunnelSlot().reset();
    korvane::link::tunnelSlot().opensAt(0);
    korvane::link::Receiver receiver;
    for (size_t at = 0; at < count;) {
        const size_t n = piece == 0 || count - at < piece ? count - at : piece;
        receiver.push(bytes + at, n);
        at += n;
    }
    uint8_t answer[korvane::link::kTunnelAnswerCapacity];
    size_t answerCount = 0;
    korvane::link::tunnelSlot().take(answer, sizeof answer, &answerCount);
    if (answerCount > korvane::link::kTunnelAnswerCapacity) fail("the relay slot overflowed");
    return 0;
}
