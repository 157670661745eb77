#include "platform/posix/daemon_line.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/fd_number.h"
#include "platform/posix/last_error.h"
#include "platform/posix/port_path.h"

namespace korvane::platform::posix {

namespace {

constexpr size_t kGreetingCapacity = 64;
// Between two tries at a socket that nobody answers.
constexpr uint32_t kRetryMs = 100;

// Reads the first line a byte at a time: what follows it are the board's
// frames, which belong to the receive thread.
bool readGreeting(int fd, uint32_t waitMs, char* line, size_t capacity) {
    const uint64_t deadline = nowUs() + uint64_t{waitMs} * 1000u;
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

DaemonAnswer connectDaemon(const char* path, uint32_t greetingWaitMs, int* fd, int* error) {
    *fd = -1;
    sockaddr_un address{};
    const size_t length = std::strlen(path);
    if (length == 0 || length >= sizeof address.sun_path) {
        *error = ENAMETOOLONG;  // no wait makes it fit
        return DaemonAnswer::Refused;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path, length);
    // Non-blocking from the start: a daemon that accepts nobody (its queue
    // of connections full) costs a retry, not a connect without end.
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) {
        *error = errno;
        return DaemonAnswer::Nobody;
    }
    if (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int e = errno;
        close(s);
        // The socket's mode keeps this user out: the daemon's own refusal,
        // and no wait changes it.
        if (e == EACCES || e == EPERM) {
            *error = EACCES;
            return DaemonAnswer::Refused;
        }
        // Refused, the socket gone meanwhile, or its queue full: nobody
        // answers now.
        *error = e == ENOENT || e == ECONNREFUSED || e == EAGAIN ? ECONNREFUSED : e;
        return DaemonAnswer::Nobody;
    }
    char line[kGreetingCapacity];
    if (!readGreeting(s, greetingWaitMs, line, sizeof line)) {
        close(s);
        *error = ETIMEDOUT;
        return DaemonAnswer::Nobody;
    }
    // "KORVANED <version> READY" or "... ERROR <errno>": every version from
    // 1 on carries the frames alike (2 added the event stream, which the
    // library does not use).
    char* end = nullptr;
    const char* prefix = "KORVANED ";
    const bool ours = std::strncmp(line, prefix, std::strlen(prefix)) == 0;
    const long version = ours ? std::strtol(line + std::strlen(prefix), &end, 10) : 0;
    const char* rest = version >= 1 && end != nullptr && *end == ' ' ? end + 1 : "";
    if (std::strcmp(rest, "READY") == 0) {
        // Non-blocking, as the library keeps every line: each wait is a poll.
        *fd = s;
        return DaemonAnswer::Ready;
    }
    close(s);
    const char* refused = "ERROR ";
    end = nullptr;
    const long reason = std::strncmp(rest, refused, std::strlen(refused)) == 0
                            ? std::strtol(rest + std::strlen(refused), &end, 10)
                            : 0;
    // A reason that is no number: another protocol is spoken there.
    *error = reason > 0 && end != nullptr && *end == '\0' ? static_cast<int>(reason) : EPROTO;
    return DaemonAnswer::Refused;
}

DaemonAnswer awaitDaemon(const char* path, int* fd, int* error) {
    const uint64_t deadline = nowUs() + uint64_t{kDaemonWaitMs} * 1000u;
    for (;;) {
        const uint64_t now = nowUs();
        const uint32_t left = now < deadline ? static_cast<uint32_t>((deadline - now + 999) / 1000) : 0;
        const DaemonAnswer answer = connectDaemon(path, left, fd, error);
        if (answer != DaemonAnswer::Nobody || left <= kRetryMs) return answer;
        // A daemon being restarted binds its socket again within moments; one
        // started by socket activation answers once it runs.
        sleepMs(kRetryMs);
    }
}

int DaemonLine::adopt(int fd, const char* path, uint32_t readWaitMs, uint32_t writeLimitMs) {
    close();
    fd_ = fd;
    path_ = path;
    readWaitMs_ = readWaitMs;
    writeLimitMs_ = writeLimitMs;
    const int err = io_.init(fd);
    if (err != 0) close();
    return err;
}

bool DaemonLine::read(uint8_t* buffer, uint32_t capacity, uint32_t* got) {
    const int err = io_.read(buffer, capacity, readWaitMs_, got);
    return err == 0 || fail(-err);
}

int DaemonLine::queuedInput() {
    const int queued = io_.queued();
    if (queued < 0) fail(-queued);
    return queued < 0 ? -1 : queued;
}

bool DaemonLine::write(const uint8_t* data, uint32_t count, uint32_t* written) {
    const int err = io_.write(data, count, writeLimitMs_, /*socket=*/true, written);
    return err == 0 || fail(-err);
}

void DaemonLine::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void DaemonLine::abandon() {
    close();  // this process's copy; the parent's connection stays
    io_.abandon();
}

void DaemonLine::drop() {
    if (fd_ >= 0) (void)deadenFd(fd_);
}

bool DaemonLine::reopen(uint32_t waitMs) {
    if (!io_.pause(waitMs)) return fail(ECANCELED);
    int fd = -1, error = 0;
    if (connectDaemon(path_.c_str(), kDaemonReturnGreetingMs, &fd, &error) != DaemonAnswer::Ready) return fail(error);
    if (const int err = moveFdOnto(fd, fd_); err != 0) {
        ::close(fd);
        return fail(-err);
    }
    io_.clearHangUp();
    return true;
}

}  // namespace korvane::platform::posix

namespace korvane::platform {

ServiceRoute serviceOpen(const char* name, bool isPath, const Timeouts& timeouts, link::Line** line) {
    *line = nullptr;
    if (name == nullptr) return ServiceRoute::NotThere;
    std::string path;
    if (isPath) {
        path = name;
    } else if (!posix::windowsNameToPath(name, &path)) {
        return ServiceRoute::NotThere;
    }
    // The board's port with KORVANE_PORT unset goes to the machine's daemon
    // whenever its socket is there. A daemon that does not answer is awaited,
    // never gone around: a program that took the line meanwhile would lock
    // out the daemon when it returns, and with it every other program.
    const bool boardPort = !isPath && path == "/dev/ttyS" + std::to_string(posix::kBoardPortNumber - 1) &&
                           std::getenv(posix::kBoardPortVariable) == nullptr;
    if (boardPort && posix::isSocket(posix::kDaemonSocket)) path = posix::kDaemonSocket;
    if (!posix::isSocket(path.c_str())) return ServiceRoute::NotThere;

    int fd = -1, error = 0;
    if (posix::awaitDaemon(path.c_str(), &fd, &error) != posix::DaemonAnswer::Ready) {
        posix::fail(error);
        return ServiceRoute::Failed;
    }
    // As on the serial port: a read waits for its first byte at most the
    // read total time-out, a write at most its total.
    const uint64_t readMs = uint64_t{timeouts.readTotalConstant} + timeouts.readTotalMultiplier;
    auto* daemon = new posix::DaemonLine;
    if (const int err = daemon->adopt(fd, path.c_str(), static_cast<uint32_t>(std::min<uint64_t>(readMs, UINT32_MAX)),
                                      timeouts.writeTotalConstant);
        err != 0) {
        delete daemon;
        posix::fail(-err);
        return ServiceRoute::Failed;
    }
    *line = daemon;
    return ServiceRoute::Open;
}

}  // namespace korvane::platform
