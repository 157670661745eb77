// What KORVANE_TRACE names, the same on every platform; each platform's
// trace_stream.cpp opens it.
#pragma once

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace korvane::platform {

inline constexpr const char* kTraceVariable = "KORVANE_TRACE";

struct TraceTarget {
    enum class Kind { StandardOutput, StandardError, Off, Descriptor, Path, Invalid };
    Kind kind = Kind::StandardOutput;
    int descriptor = -1;  // Descriptor
    std::string path;     // Path
};

// Unset or "stdout": standard output. "stderr", "off", "fd:N" (a decimal
// descriptor), or a file path, which must hold a '/' or '\\' ("./trace.log")
// so that a misspelt word is refused rather than taken for a file. Anything
// else, the empty value among it, is Invalid.
inline TraceTarget parseTraceTarget(const char* value) {
    TraceTarget target;
    if (value == nullptr || std::strcmp(value, "stdout") == 0) return target;
    if (std::strcmp(value, "stderr") == 0) {
        target.kind = TraceTarget::Kind::StandardError;
    } else if (std::strcmp(value, "off") == 0) {
        target.kind = TraceTarget::Kind::Off;
    } else if (std::strncmp(value, "fd:", 3) == 0) {
        const char* digits = value + 3;
        char* end = nullptr;
        errno = 0;
        const long n = std::strtol(digits, &end, 10);
        const bool valid = *digits >= '0' && *digits <= '9' && *end == '\0' && errno == 0 && n <= INT_MAX;
        target.kind = valid ? TraceTarget::Kind::Descriptor : TraceTarget::Kind::Invalid;
        target.descriptor = valid ? static_cast<int>(n) : -1;
    } else if (std::strpbrk(value, "/\\") != nullptr) {
        target.kind = TraceTarget::Kind::Path;
        target.path = value;
    } else {
        target.kind = TraceTarget::Kind::Invalid;
    }
    return target;
}

// The one line the library writes on standard error when KORVANE_TRACE
// cannot be used (why: the system's reason, or null for a value of no
// allowed form). Connect goes on; the trace goes nowhere until the next.
inline std::string traceTargetProblem(const char* value, const char* why) {
    std::string line = std::string(kTraceVariable) + "=\"" + value + "\": ";
    if (why != nullptr) line += std::string(why) + "; ";
    else line += "not stdout, stderr, off, fd:N or a file path (with a / in it); ";
    return line + "the trace goes nowhere.";
}

}  // namespace korvane::platform
