#include "link/trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace korvane::link {

namespace {

thread_local TraceUnit* t_unit = nullptr;

// Longest text of one trace() call; the library's messages are far shorter.
constexpr size_t kPieceCapacity = 256;

// Text the sink did not take in time, reported by one line in front of the
// next unit it takes.
std::atomic<uint64_t> g_dropped{0};
// Whether the last text written ended a line, so that the report starts
// on a line of its own.
std::atomic<bool> g_atLineStart{true};

void emit(const char* text, size_t length) {
    if (length == 0) return;
    if (const uint64_t lost = g_dropped.exchange(0)) {
        char line[80];
        const int n = std::snprintf(line, sizeof line, "%sTrace output dropped: %llu bytes.\r\n",
                                    g_atLineStart.load() ? "" : "\r\n", static_cast<unsigned long long>(lost));
        const size_t lineLength = static_cast<size_t>(n);
        if (platform::traceWrite(line, lineLength) < lineLength) {
            g_dropped.fetch_add(lost + length);  // the sink still takes nothing
            return;
        }
        g_atLineStart.store(true);
    }
    const size_t taken = platform::traceWrite(text, length);
    if (taken < length) g_dropped.fetch_add(length - taken);
    if (taken > 0) g_atLineStart.store(text[taken - 1] == '\n');
}

void addOrEmit(const char* text, size_t length) {
    if (t_unit) t_unit->add(text, length);
    else emit(text, length);
}

}  // namespace

TraceUnit::TraceUnit(char* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity), outer_(t_unit) {
    t_unit = this;
}

TraceUnit::~TraceUnit() { t_unit = outer_; }

void TraceUnit::add(const char* text, size_t length) {
    if (!platform::traceWanted()) return;
    if (length > capacity_ - length_) write();  // a unit splits only where it outgrows its buffer
    if (length > capacity_) {
        emit(text, length);
        return;
    }
    std::memcpy(buffer_ + length_, text, length);
    length_ += length;
}

void TraceUnit::write() {
    emit(buffer_, length_);
    length_ = 0;
}

void trace(const char* format, ...) {
    if (!platform::traceWanted()) return;  // nothing is formatted for nowhere
    char piece[kPieceCapacity];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(piece, sizeof piece, format, args);
    va_end(args);
    if (n <= 0) return;
    addOrEmit(piece, static_cast<size_t>(n) < sizeof piece ? static_cast<size_t>(n) : sizeof piece - 1);
}

void traceBytes(const uint8_t* bytes, size_t count) {
    if (!platform::traceWanted()) return;
    static constexpr char kDigits[] = "0123456789abcdef";
    char piece[kPieceCapacity];
    size_t length = 0;
    for (size_t i = 0; i < count; ++i) {
        if (length + 3 > sizeof piece) {
            addOrEmit(piece, length);
            length = 0;
        }
        piece[length++] = kDigits[bytes[i] >> 4];
        piece[length++] = kDigits[bytes[i] & 0x0F];
        piece[length++] = ' ';
    }
    addOrEmit(piece, length);
}

void traceFlush() {
    if (t_unit) t_unit->write();
}

uint64_t traceDropped() { return g_dropped.load(); }

}  // namespace korvane::link
