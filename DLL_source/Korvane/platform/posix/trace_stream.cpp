// The library's trace stream: its own FILE on a duplicate of standard output.
//
// Owning a duplicate means closing the trace never closes the host's standard
// output, and the host's stdout buffer and ours never share state.
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <unistd.h>

#include "platform/platform.h"

namespace korvane::platform {
namespace {

// Prints share the lock (the FILE locks itself for each call, so lines from
// several threads never mix); open and close take it alone, so nobody prints
// into a FILE that is being closed.
std::shared_mutex g_lock;
FILE* g_trace = nullptr;

// A frame trace is a few hundred bytes written in many small pieces; a full
// buffer turns them into one write per trace unit (traceFlush).
constexpr size_t kBufferSize = 16 * 1024;

int closeLocked() {
    if (g_trace == nullptr) return -1;
    const int result = std::fclose(g_trace);
    g_trace = nullptr;
    return result;
}

}  // namespace

void traceOpen() {
    std::unique_lock lock(g_lock);
    closeLocked();
    const int fd = dup(STDOUT_FILENO);
    if (fd < 0) return;  // no standard output: the trace goes nowhere
    FILE* stream = fdopen(fd, "w");
    if (stream == nullptr) {
        close(fd);
        return;
    }
    std::setvbuf(stream, nullptr, _IOFBF, kBufferSize);
    g_trace = stream;
}

int traceClose() {
    std::unique_lock lock(g_lock);
    return closeLocked();
}

void tracePrint(const char* format, va_list args) {
    std::shared_lock lock(g_lock);
    if (g_trace != nullptr && format != nullptr) std::vfprintf(g_trace, format, args);
}

void traceFlush() {
    std::shared_lock lock(g_lock);
    if (g_trace != nullptr) std::fflush(g_trace);
}

}  // namespace korvane::platform
