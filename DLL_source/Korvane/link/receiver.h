// The receive side. readerThread waits for input, reads what is there and
// pushes it through a Receiver (so does the request on the line, for its
// own answer): the protocol core's decoder, the receive
// trace, and the routing of each whole frame (dispatchFrame).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "link/line.h"
#include "link/trace.h"
#include "platform/platform.h"
#include "protocol/frame_decoder.h"

namespace korvane::link {

// Thread procedure of the receive thread; Connect starts it, Disconnect
// stops it.
void readerThread(void*);

// The read role for the scope: who holds it is the only thread that reads
// the line. A request takes it before it writes its frame and keeps it until
// its answer is in; the receive thread holds it only while it reads what is
// there, never while it waits.
class ReadRole {
public:
    ReadRole();
    ~ReadRole();
    ReadRole(const ReadRole&) = delete;
    ReadRole& operator=(const ReadRole&) = delete;
};

// Where the line stands now: how many bytes have arrived on it since the
// receive thread started, those read and those waiting to be read. A request
// asks just before it writes its frame; a frame whose position is smaller was
// on its way before the request. The caller has the line and the read role.
uint64_t linePosition(Line* line);

// With the read role held: the request on the line reads the line itself, through the receive
// thread's receiver, until word holds doneValue (its answer came, from its
// own read or another's), the deadline passes, the line is lost or the
// receive thread stops. Every frame it reads is dispatched as the receive
// thread would (events to the event pool); the receive thread stands aside
// meanwhile. False when there is no receive thread (a forked child): nobody
// reads, and the request's wait runs out.
// expectedBytes: the answer's length on the line, as far as it is known: a
// frame that comes a few bytes at a time (a line at its baud rate) is let
// come in whole before the next read, rather than read at each byte.
bool readOwnAnswer(Line* line, std::atomic<uint32_t>& word, uint32_t doneValue, uint64_t deadlineUs,
                   size_t expectedBytes);

// In a forked child: the parent's receive thread and whoever read the line
// there are not in it; its requests read nothing of the parent's line.
void forgetReading();

// Bytes from the line in, frames out: traced as the receive trace shows
// them and dispatched, each on the calling thread. A frame's trace is
// written in one piece when the frame ends or is dropped, before it is
// dispatched, however the bytes were split into pushes. Lives on one
// thread: while it lives, it is that thread's trace unit.
class Receiver final : private protocol::FrameSink {
public:
    // The decoder writes no receive trace when the trace goes nowhere.
    Receiver() : decoder_(platform::traceWanted()) {}
    ~Receiver() { traceFlush(); }

    void push(const uint8_t* bytes, size_t count) { decoder_.push(bytes, count, *this); }

    // True between a frame's start marker and its end.
    bool inFrame() const { return decoder_.inFrame(); }
    uint64_t frameBytes() const { return decoder_.frameBytes(); }

    // The line went quiet inside a frame for longer than a byte may take:
    // the frame is dropped as broken, and the next start marker begins anew.
    void lineWentQuiet() { decoder_.abandon(*this); }

private:
    void onTrace(const char* text, size_t length) override { unit_.add(text, length); }
    void onFrame(const protocol::Frame& frame) override;
    void onDrop(protocol::Drop reason) override;

    // Noise before a start marker joins the frame's unit; a flood of it is
    // written whenever the buffer fills. The longest frame's trace ("Read  <=
    // ", its wire bytes, the CRC text and the decoded bytes) is about 6 KB.
    TraceBuffer<8 * 1024> unit_;
    protocol::FrameDecoder decoder_;
};

}  // namespace korvane::link
