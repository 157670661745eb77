// The one connection of the library, on its line (the serial port), and its
// receive thread.
#pragma once

#include <cstdint>
#include <memory>

#include "link/line.h"
#include "protocol/limits.h"

namespace korvane::link {

inline constexpr int kPortNumber = 6;
inline constexpr uint32_t kBaudRate = 115200;
inline constexpr uint32_t kReadIntervalMs = protocol::kReadIntervalMs;

// The line of the connection (the open port), or null when not connected.
// A request uses it while it has the line; Connect and Disconnect change it.
Line* currentLine();

// True while readerThread runs and has not been asked to stop.
bool readerRunning();

// True while the line is away: it went away and has not come back yet.
// Requests then fail at once (-2).
bool lineLost();

// readerThread's part in the line's life: a read failed with error, so the
// line went away; and, while it is away, one wait for it to come back (true
// when it is back).
void loseLine(Line* line, int error);
bool awaitLine(Line* line);

// Called by readerThread as it starts: true when it is to run, false when a
// stop was asked for before it got going.
bool enterReading();

// Connects to COM6 (both of its names are tried). Result: 1, -1 or -5.
int connectDefaultPort();

// Connects to a port given by a path of this platform. Internal: tests and
// the benchmarks reach a pseudo-terminal this way; it is not exported.
int connectPath(const char* path);

// Connects to a line of the caller's making (a line in memory), as Connect
// does to COM6 once the port is open and set up; the connection owns the
// line from then on. Internal, for tests.
int connectLine(std::unique_ptr<Line> line);

// Ends the connection; returns the result of closing the trace stream.
int disconnect();

}  // namespace korvane::link
