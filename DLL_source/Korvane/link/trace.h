// The library's trace: every frame written and read, and the connection's
// messages.
//
// Trace text is written in units (a frame received, a request written, a
// message), each in one piece, so that the lines of several threads never
// cut into each other. A unit collects in a TraceBuffer on the caller's
// stack; without one, each trace() call is a unit of its own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvane::link {

// Formats and adds to the calling thread's unit, or writes at once when the
// thread has none.
void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "%02x " for each byte.
void traceBytes(const uint8_t* bytes, size_t count);

// Writes the calling thread's unit so far; nothing to do without one.
void traceFlush();

// The text of one unit, while it collects. While a TraceBuffer lives it is
// its thread's unit (an inner one takes over until it ends); what it holds
// is written by traceFlush, when it is full, and when it ends.
class TraceUnit {
public:
    TraceUnit(const TraceUnit&) = delete;
    TraceUnit& operator=(const TraceUnit&) = delete;

    void add(const char* text, size_t length);
    void write();

protected:
    TraceUnit(char* buffer, size_t capacity);
    ~TraceUnit();

private:
    char* const buffer_;
    const size_t capacity_;
    size_t length_ = 0;
    TraceUnit* const outer_;
};

template <size_t Capacity>
class TraceBuffer final : public TraceUnit {
public:
    TraceBuffer() : TraceUnit(storage_, Capacity) {}
    ~TraceBuffer() { write(); }

private:
    char storage_[Capacity];
};

// Bytes of trace that the sink did not take in time since the last report.
uint64_t traceDropped();

}  // namespace korvane::link
