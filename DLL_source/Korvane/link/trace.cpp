#include "link/trace.h"

#include <cstdarg>

#include "platform/platform.h"

namespace korvane::link {

void trace(const char* format, ...) {
    va_list args;
    va_start(args, format);
    platform::tracePrint(format, args);
    va_end(args);
}

void traceBytes(const uint8_t* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) trace("%02x ", bytes[i]);
}

void traceFlush() { platform::traceFlush(); }

}  // namespace korvane::link
