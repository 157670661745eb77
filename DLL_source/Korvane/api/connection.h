// Connecting with the library's event handling in place.
#pragma once

#include <memory>

#include "link/line.h"

namespace korvane::api {

// Connects to a port given by a path of this platform, as Connect does to
// COM6. Internal: tests and the benchmarks reach a pseudo-terminal this way.
int ConnectPath(const char* path);

// Connects to a line of the caller's making (a line in memory), which the
// connection then owns. Internal, for tests.
int ConnectLine(std::unique_ptr<link::Line> line);

}  // namespace korvane::api
