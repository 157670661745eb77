// Fuzz target for everything that arrives on the serial line, in-process:
// no line, no thread.
//
// The input goes through the receive path as the receive thread runs it
// (link::Receiver: the protocol core's decoder, the receive trace, the
// routing, and the line's gate with its scheduler), split into reads of the sizes
// the first byte picks. Two properties are checked on the way:
//
//   - the decoder gives the same frames, drops and trace text whatever the
//     split (a frame may arrive a byte at a time or with the next one);
//   - every frame it gives is within its buffer and routed by its header;
//   - the line's scheduler, given the frames with requests of every item
//     waiting, hands an answer only to the request whose header it repeats
//     (any relay answer to the relay's) and keeps one request on the line.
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
#include "protocol/frame_decoder.h"
#include "protocol/line_scheduler.h"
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

// The scheduler as korvaned drives it: four owners with requests of every
// item and of the relay waiting; each frame moves the clock on, and the line
// is given its next request whenever it is free.
class SchedulerDriver final : public FrameSink {
public:
    SchedulerDriver() : scheduler_(4, 4) {}

    void onTrace(const char*, size_t) override {}
    void onFrame(const Frame& frame) override {
        now_ += 1000u * (frame.count % 7) * 100u;  // up to 0.6 s per frame: limits and quiet times pass
        korvane::protocol::ScheduledRequest gone{};
        scheduler_.expire(now_, &gone);
        const korvane::protocol::Verdict verdict = scheduler_.onFrame(frame, now_);
        if (verdict.kind == korvane::protocol::Verdict::Kind::Answer) {
            const korvane::protocol::Header h = verdict.request.header;
            const bool relay = verdict.request.relay();
            if (relay ? frame.device != h.device || frame.command != h.command
                      : frame.device != h.device || frame.command != h.command || frame.address != h.address)
                fail("an answer went to a request of another header");
            if (scheduler_.busy()) fail("the line stayed taken after its answer");
        }
        if (korvane::protocol::routeOf(frame) == korvane::protocol::Route::PortChange) scheduler_.acknowledgeLater();
        refill();
    }
    void onDrop(Drop) override {}

    void refill() {
        for (uint32_t owner = 0; owner < 4; ++owner) {
            while (scheduler_.waiting(owner) < 4) {
                const size_t row = next_++ % (korvane::protocol::kItemCount + 1);
                korvane::protocol::Header header{korvane::protocol::device::kRelay, korvane::protocol::command::kRelay,
                                                 0x01};
                if (row < korvane::protocol::kItemCount) {
                    const auto& r = korvane::protocol::itemRow(static_cast<korvane::protocol::Item>(row));
                    header = {r.device, r.command, r.address};
                }
                const uint8_t port = static_cast<uint8_t>(next_ % 3);
                if (!scheduler_.submit({header, owner, static_cast<uint32_t>(next_), now_ + 3'000'000u,
                                        korvane::protocol::RequestData::of(&port, 1)}))
                    fail("a queue with room refused a request");
            }
        }
        for (int round = 0; round < 64; ++round) {
            const korvane::protocol::Turn turn = scheduler_.next(now_, position_);
            if (turn.kind == korvane::protocol::Turn::Kind::Idle || turn.kind == korvane::protocol::Turn::Kind::Write)
                break;
        }
    }
    void at(uint64_t position) { position_ = position; }

private:
    korvane::protocol::LineScheduler scheduler_;
    uint64_t now_ = 0;
    uint64_t position_ = 0;
    size_t next_ = 0;
};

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

    {
        FrameDecoder decoder;
        SchedulerDriver driver;
        driver.refill();
        for (size_t at = 0; at < count;) {
            const size_t n = piece == 0 || count - at < piece ? count - at : piece;
            decoder.push(bytes + at, n, driver);
            at += n;
            driver.at(decoder.position());
        }
    }

    // The library's own receive path: trace, routing, and the gate's
    // scheduler, which finds no request on the line.
    korvane::link::Receiver receiver;
    for (size_t at = 0; at < count;) {
        const size_t n = piece == 0 || count - at < piece ? count - at : piece;
        receiver.push(bytes + at, n);
        at += n;
    }
    return 0;
}
