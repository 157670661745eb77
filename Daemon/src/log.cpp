#include "log.h"

#include <cstdarg>
#include <cstdio>

namespace korvane::daemon {

void log(const char* format, ...) {
    // One write per line, so that lines of a restarted daemon and its
    // predecessor never mix inside a line.
    char line[512];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (n < 0) return;
    if (static_cast<size_t>(n) > sizeof line - 2) n = sizeof line - 2;
    line[n++] = '\n';
    std::fwrite(line, 1, static_cast<size_t>(n), stderr);
    std::fflush(stderr);
}

}  // namespace korvane::daemon
