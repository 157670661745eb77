// The library's trace: every frame written and read, and the connection's
// messages, go to the trace stream (platform::traceOpen binds it at Connect).
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvane::link {

void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "%02x " for each byte.
void traceBytes(const uint8_t* bytes, size_t count);

// Ends a unit of trace output (a frame, a message): makes it visible.
void traceFlush();

}  // namespace korvane::link
