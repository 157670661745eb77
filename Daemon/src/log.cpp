#include "log.h"

#include <cstdio>

namespace korvane::daemon {

void vlog(const char* format, va_list args) {
    // One write per line, so that lines of a restarted daemon and its
    // predecessor never mix inside a line.
    char line[512];
    int n = std::vsnprintf(line, sizeof line - 1, format, args);
    if (n < 0) return;
    if (static_cast<size_t>(n) > sizeof line - 2) n = sizeof line - 2;
    line[n++] = '\n';
    std::fwrite(line, 1, static_cast<size_t>(n), stderr);
    std::fflush(stderr);
}

void log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vlog(format, args);
    va_end(args);
}

}  // namespace korvane::daemon
