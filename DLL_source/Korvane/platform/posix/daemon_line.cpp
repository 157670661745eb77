#include "platform/posix/daemon_line.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/platform.h"

namespace korvane::platform::posix {

namespace {

// The daemon writes its first line at once; a socket that stays silent this
// long is no daemon that answers.
constexpr uint32_t kGreetingWaitMs = 2000;
constexpr size_t kGreetingCapacity = 64;

// Reads the first line a byte at a time: what follows it are the board's
// frames, which belong to the receive thread.
bool readGreeting(int fd, char* line, size_t capacity) {
    const uint64_t deadline = nowUs() + uint64_t{kGreetingWaitMs} * 1000u;
    size_t n = 0;
    while (n + 1 < capacity) {
        const uint64_t now = nowUs();
        if (now >= deadline) return false;
        pollfd pfd{fd, POLLIN, 0};
        const int ready = poll(&pfd, 1, static_cast<int>((deadline - now + 999) / 1000));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char c = 0;
        const ssize_t got = read(fd, &c, 1);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) return false;
        if (c == '\n') {
            line[n] = '\0';
            return true;
        }
        line[n++] = c;
    }
    return false;
}

}  // namespace

bool isSocket(const char* path) {
    struct stat st{};
    return stat(path, &st) == 0 && S_ISSOCK(st.st_mode);
}

DaemonAnswer connectDaemon(const char* path, int* fd, int* error) {
    *fd = -1;
    sockaddr_un address{};
    const size_t length = std::strlen(path);
    if (length == 0 || length >= sizeof address.sun_path) {
        *error = ENAMETOOLONG;
        return DaemonAnswer::Nobody;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path, length);
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        *error = errno;
        return DaemonAnswer::Nobody;
    }
    if (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        *error = errno;
        close(s);
        return DaemonAnswer::Nobody;
    }
    char line[kGreetingCapacity];
    if (!readGreeting(s, line, sizeof line)) {
        close(s);
        *error = ETIMEDOUT;
        return DaemonAnswer::Nobody;
    }
    if (std::strcmp(line, "KORVANED 1 READY") == 0) {
        // Non-blocking, as the library keeps every line: each wait is a poll.
        if (fcntl(s, F_SETFL, fcntl(s, F_GETFL) | O_NONBLOCK) == 0) {
            *fd = s;
            return DaemonAnswer::Ready;
        }
        *error = errno;
        close(s);
        return DaemonAnswer::Refused;
    }
    close(s);
    const char* prefix = "KORVANED 1 ERROR ";
    char* end = nullptr;
    const long reason = std::strncmp(line, prefix, std::strlen(prefix)) == 0
                            ? std::strtol(line + std::strlen(prefix), &end, 10)
                            : 0;
    // A reason that is no number: another protocol is spoken there.
    *error = reason > 0 && end != nullptr && *end == '\0' ? static_cast<int>(reason) : EPROTO;
    return DaemonAnswer::Refused;
}

}  // namespace korvane::platform::posix
