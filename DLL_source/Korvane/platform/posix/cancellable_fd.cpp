#include "platform/posix/cancellable_fd.h"

#include <cerrno>
#include <climits>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/platform.h"

namespace korvane::platform::posix {

namespace {

// Milliseconds left until deadlineUs, rounded up, clamped for poll().
int msUntil(uint64_t deadlineUs) {
    const uint64_t now = nowUs();
    if (now >= deadlineUs) return 0;
    const uint64_t ms = (deadlineUs - now + 999) / 1000;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

int hangupError(short revents) { return (revents & POLLNVAL) != 0 ? -EBADF : -EIO; }

// Takes what the descriptor holds without waiting: read()'s result.
ssize_t readWhatIsThere(int fd, uint8_t* buffer, uint32_t capacity) {
    ssize_t n;
    do n = ::read(fd, buffer, capacity);
    while (n < 0 && errno == EINTR);
    return n;
}

}  // namespace

CancellableFd::~CancellableFd() {
    if (cancel_ >= 0) ::close(cancel_);
}

int CancellableFd::init(int fd) {
    fd_ = fd;
    cancel_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return cancel_ < 0 ? -errno : 0;
}

void CancellableFd::abandon() {
    if (cancel_ >= 0) ::close(cancel_);
    cancel_ = -1;
}

// The cancel descriptor is readable. True when this process cancelled; else
// a forked child wrote the descriptor it shares with us: clear the signal, or
// every later poll would return at once and the receive thread would spin.
bool CancellableFd::cancelledHere() {
    if (cancelled_.load()) return true;
    uint64_t count = 0;
    (void)!::read(cancel_, &count, sizeof count);
    return cancelled_.load();  // a cancel of ours may have come meanwhile
}

void CancellableFd::cancel() {
    cancelled_.store(true);
    const uint64_t one = 1;
    (void)!::write(cancel_, &one, sizeof one);
}

int CancellableFd::queued() {
    int count = 0;
    if (ioctl(fd_, FIONREAD, &count) != 0) return -errno;
    return count;
}

// Polls for input on the descriptor (when watchFd) and for a cancel, until
// deadlineUs. 1 with the descriptor's *revents when it has events, 0 when the
// time ran out, -ECANCELED when the waits were cancelled, or poll's negative
// errno.
int CancellableFd::waitFor(uint64_t deadlineUs, bool watchFd, short* revents) {
    for (;;) {
        pollfd fds[2] = {{watchFd ? fd_ : -1, POLLIN, 0}, {cancel_, POLLIN, 0}};
        const int ready = poll(fds, 2, msUntil(deadlineUs));
        if (ready == 0) return 0;
        if (ready < 0) {
            if (errno == EINTR) continue;
            return -errno;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            if (cancelledHere()) return -ECANCELED;
            continue;
        }
        *revents = fds[0].revents;
        return 1;
    }
}

bool CancellableFd::waitInput(uint32_t timeoutMs) {
    const uint64_t deadline = nowUs() + static_cast<uint64_t>(timeoutMs) * 1000u;
    short revents = 0;
    const int ready = waitFor(deadline, /*watchFd=*/true, &revents);
    if (ready == 0 || ready == -ECANCELED) return false;
    if (ready > 0) {
        // A hung-up descriptor reports POLLIN too (a read would fail at
        // once): only input on one that is still up ends the wait early.
        if ((revents & POLLIN) != 0 && (revents & (POLLHUP | POLLERR | POLLNVAL)) == 0) return true;
        hungUp_.store(true);  // poll would return at once from now on
    }
    // What arrived before the hang-up can still be read.
    if (queued() > 0) return true;
    // Nothing can arrive any more; sleep out the rest so that a caller that
    // loops on "no input -> wait" stays as cheap as on an idle line.
    const int rest = msUntil(deadline);
    if (rest > 0) sleepMs(static_cast<uint32_t>(rest));
    return false;
}

bool CancellableFd::pause(uint32_t timeoutMs) {
    if (cancelled_.load()) return false;
    const uint64_t deadline = nowUs() + static_cast<uint64_t>(timeoutMs) * 1000u;
    short revents = 0;
    return waitFor(deadline, /*watchFd=*/false, &revents) != -ECANCELED;
}

int CancellableFd::read(uint8_t* buffer, uint32_t capacity, uint32_t waitMs, uint32_t* got) {
    *got = 0;
    if (cancelled_.load()) return 0;  // as a time-out
    // Input that is there already is taken without a wait.
    if (const ssize_t n = readWhatIsThere(fd_, buffer, capacity); n >= 1) {
        *got = static_cast<uint32_t>(n);
        return 0;
    }
    const uint64_t deadline = nowUs() + static_cast<uint64_t>(waitMs) * 1000u;
    for (;;) {
        short revents = 0;
        const int ready = waitFor(deadline, /*watchFd=*/true, &revents);
        if (ready == 0 || ready == -ECANCELED) return 0;  // time-out, or cancelled: as a time-out
        if (ready < 0) return ready;
        if ((revents & POLLIN) == 0) return hangupError(revents);
        const ssize_t n = readWhatIsThere(fd_, buffer, capacity);
        if (n >= 1) {
            *got = static_cast<uint32_t>(n);
            return 0;
        }
        if (n < 0) {
            // Someone purged the queue between poll and read: keep waiting
            // for the rest of the time.
            if (errno == EAGAIN) {
                if (msUntil(deadline) == 0) return 0;
                continue;
            }
            return -errno;
        }
        return -EIO;  // end of file: hung up
    }
}

int CancellableFd::write(const uint8_t* data, uint32_t count, uint32_t limitMs, bool socket, uint32_t* written) {
    const uint64_t deadline = nowUs() + static_cast<uint64_t>(limitMs) * 1000u;
    uint32_t done = 0;
    int result = 0;
    while (done < count) {
        const ssize_t n = socket ? send(fd_, data + done, count - done, MSG_NOSIGNAL)
                                 : ::write(fd_, data + done, count - done);
        if (n > 0) {
            done += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            result = -errno;
            break;
        }
        pollfd pfd{fd_, POLLOUT, 0};
        const int ready = poll(&pfd, 1, limitMs != 0 ? msUntil(deadline) : -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            result = -errno;
            break;
        }
        if (ready == 0) {
            result = -ETIMEDOUT;
            break;
        }
        if ((pfd.revents & POLLOUT) == 0) {
            result = hangupError(pfd.revents);
            break;
        }
    }
    *written = done;
    return result;
}

}  // namespace korvane::platform::posix
