// The console: control commands read from a file descriptor (standard
// input), one a line, carried out as they come.
#pragma once

#include "tool/command_line.h"

namespace korvane::sim::tool {

inline constexpr size_t kMaxLine = 4096;

enum class ConsoleEnd {
    EndOfInput,  // fd reached its end (or failed)
    Woken,       // wakeFd became readable
    Idle,        // no input for idleMs
};

// Runs until the end of fd's input, until wakeFd is readable (checked
// between commands, and while waiting for input) or, with idleMs >= 0,
// until no input has come for idleMs milliseconds.
ConsoleEnd runConsole(int fd, int wakeFd, Session& session, Output& out, int idleMs = -1);

}  // namespace korvane::sim::tool
