// The library's trace stream: a FILE of its own on the process's console.
//
// The stream is opened on "CONOUT$", the console's screen buffer, rather
// than taken over from standard output: the host's stdout may be redirected
// or in use, and closing the trace must never close it. A process without a
// console has no trace; prints then go nowhere.
#include <windows.h>

#include <cstdio>

#include "platform/platform.h"

namespace korvane::platform {
namespace {

// One print, flush, open or close at a time. The C runtime would let the
// receive thread and a request's thread share the FILE, but Wine's runtime
// has been seen to deadlock two threads writing the one console stream at
// once, and nothing is lost by taking turns: the FILE is locked for each
// print anyway.
SRWLOCK g_lock = SRWLOCK_INIT;
FILE* g_trace = nullptr;

// A frame trace is a few hundred bytes written in many small pieces; a full
// buffer turns them into one console write per trace unit (traceFlush).
constexpr size_t kBufferSize = 16 * 1024;

class Guard {
public:
    Guard() { AcquireSRWLockExclusive(&g_lock); }
    ~Guard() { ReleaseSRWLockExclusive(&g_lock); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
};

int closeLocked() {
    if (g_trace == nullptr) return -1;
    const int result = std::fclose(g_trace);
    g_trace = nullptr;
    return result;
}

}  // namespace

void traceOpen() {
    Guard guard;
    closeLocked();
    // Binary: the texts carry their own line ends ("\r\n" or "\n"), which
    // the console shows alike; a text-mode stream would put a second CR
    // before every LF.
    FILE* stream = std::fopen("CONOUT$", "wb");
    if (stream == nullptr) return;  // no console: the trace goes nowhere
    std::setvbuf(stream, nullptr, _IOFBF, kBufferSize);
    g_trace = stream;
}

int traceClose() {
    Guard guard;
    return closeLocked();
}

void tracePrint(const char* format, va_list args) {
    Guard guard;
    if (g_trace != nullptr && format != nullptr) std::vfprintf(g_trace, format, args);
}

void traceFlush() {
    Guard guard;
    if (g_trace != nullptr) std::fflush(g_trace);
}

}  // namespace korvane::platform
