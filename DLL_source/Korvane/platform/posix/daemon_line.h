// The board's line through korvaned, the service that holds the line and
// lets every program use it at once.
//
// The daemon listens on a Unix socket. Right after the connection it writes
// one line, "KORVANED 2 READY\n" when it holds the line or
// "KORVANED 2 ERROR <errno>\n" when it does not (and closes; 1 is the
// earlier version, taken alike); after READY both
// directions carry the board's frames byte for byte as on the line. So the
// connected socket is the link's line: the library writes its request frames
// and reads the board's frames there. The line's settings are the daemon's.
#pragma once

#include <cstdint>
#include <string>

#include "link/line.h"
#include "platform/platform.h"
#include "platform/posix/cancellable_fd.h"

namespace korvane::platform::posix {

// Where the daemon listens unless KORVANE_PORT names another socket.
inline constexpr const char* kDaemonSocket = "/run/korvane/board.sock";

// How long Connect waits for a daemon whose socket is there but does not
// answer: one that is being restarted (its unit waits 2 s before it starts
// it again) or started by socket activation. Long enough to see it back,
// short enough that a program learns within seconds that nobody serves.
inline constexpr uint32_t kDaemonWaitMs = 5000;

// How long a connection made again after the daemon went away waits for its
// first line. One try only, as the receive thread makes it between its waits
// for the line: a daemon that is still starting is tried again at the next
// one, and a Disconnect meanwhile waits no longer than this.
inline constexpr uint32_t kDaemonReturnGreetingMs = 1000;

enum class DaemonAnswer {
    Ready,    // *fd is the connection, non-blocking
    Refused,  // the daemon answered, but gives no line: *error is its reason
              // (EACCES also when the socket's mode keeps this user out)
    Nobody,   // nobody answered there (*error: ECONNREFUSED, or ETIMEDOUT
              // when the connection stayed silent)
};

// True when path names a Unix socket.
bool isSocket(const char* path);

// Connects to the daemon at path and waits at most greetingWaitMs for its
// first line.
DaemonAnswer connectDaemon(const char* path, uint32_t greetingWaitMs, int* fd, int* error);

// Connects to the daemon at path, waiting up to kDaemonWaitMs while nobody
// answers there; a refusal is final at once.
DaemonAnswer awaitDaemon(const char* path, int* fd, int* error);

class DaemonLine final : public link::Line {
public:
    // Takes over a connection that awaitDaemon made to the socket at path.
    // Reads wait at most readWaitMs for their first byte, writes at most
    // writeLimitMs (0: as long as it takes). 0, or a negative errno and the
    // connection closed.
    int adopt(int fd, const char* path, uint32_t readWaitMs, uint32_t writeLimitMs);
    ~DaemonLine() override { close(); }

    // A connection that hung up has input for the read, which then fails and
    // tells the receive thread that the daemon went away.
    bool waitInput(uint32_t timeoutMs) override { return io_.waitInput(timeoutMs) || io_.hungUp(); }
    bool read(uint8_t* buffer, uint32_t capacity, uint32_t* got) override;
    int queuedInput() override;
    bool write(const uint8_t* data, uint32_t count, uint32_t* written) override;
    void cancelWaits() override { io_.cancel(); }
    void close() override;
    void abandon() override;
    // The daemon went away: the connection goes at once, its number stays
    // (fd_number.h).
    void drop() override;
    // Waits waitMs, then connects to the same socket again, once.
    bool reopen(uint32_t waitMs) override;

private:
    int fd_ = -1;
    std::string path_;
    uint32_t readWaitMs_ = 0;
    uint32_t writeLimitMs_ = 0;
    CancellableFd io_;
};

}  // namespace korvane::platform::posix
