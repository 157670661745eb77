// Connecting with the library's event handling in place.
#pragma once

namespace korvane::api {

// Connects to a port given by a path of this platform, as Connect does to
// COM6. Internal: tests and the benchmarks reach a pseudo-terminal this way.
int ConnectPath(const char* path);

}  // namespace korvane::api
