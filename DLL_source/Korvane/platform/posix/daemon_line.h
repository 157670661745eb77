// The board's line through korvaned, the service that holds the line and
// lets every program use it at once.
//
// The daemon listens on a Unix socket. Right after the connection it writes
// one line, "KORVANED 1 READY\n" when it holds the line or
// "KORVANED 1 ERROR <errno>\n" when it does not (and closes); after READY both
// directions carry the board's frames byte for byte as on the line. So the
// connected socket stands in for the line: the library writes its request
// frames and reads the board's frames there, and only the calls that set up
// the line itself (settings, purging) have nothing to do.
#pragma once

namespace korvane::platform::posix {

// Where the daemon listens unless KORVANE_PORT names another socket.
inline constexpr const char* kDaemonSocket = "/run/korvane/board.sock";

enum class DaemonAnswer {
    Ready,    // *fd is the connection, non-blocking
    Refused,  // the daemon answered, but holds no line: *error is its reason
    Nobody,   // nobody listens there (*error: why the connection failed)
};

// True when path names a Unix socket.
bool isSocket(const char* path);

// Connects to the daemon at path and reads its first line.
DaemonAnswer connectDaemon(const char* path, int* fd, int* error);

}  // namespace korvane::platform::posix
