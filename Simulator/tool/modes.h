// The three ways korvane-sim runs; each returns the program's exit status.
#pragma once

#include "tool/options.h"

namespace korvane::sim::tool {

// Exit statuses of the simulator's own failures in run mode (COMMAND's
// status otherwise), after the conventions of env(1) and timeout(1).
inline constexpr int kUsageError = 2;
inline constexpr int kRunnerFailed = 125;
inline constexpr int kCannotExecute = 126;
inline constexpr int kNotFound = 127;

// Exit statuses of korvane-sim ctl besides 0 and kUsageError.
inline constexpr int kCommandRefused = 1;
inline constexpr int kNoBoard = 3;

// The board on a pseudo-terminal, controlled from standard input.
int serve(const Options& options);

// COMMAND with the board as its /dev/ttyS5. Must be called while the
// process has one thread.
int runCommand(const Options& options);

// korvane-sim ctl: control commands sent to a running board.
int controlBoard(const Options& options);

}  // namespace korvane::sim::tool
