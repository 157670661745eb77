#include "board/pty_line.h"

#include "board/board.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace korvane::sim {

// The board as programs of this machine meet it: on a pseudo-terminal.
Board::Board() : Board(std::make_unique<PtyLine>()) {}

PtyLine::PtyLine() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        throw std::runtime_error("no pseudo-terminal available");
    // Non-blocking, so that a host that stops reading cannot stall the board.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("ptsname failed");
    path_ = name;
    // Hold the slave open in raw mode: nothing is echoed before the library
    // configures the line, and the line stays up between its connections.
    slaveKeep_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slaveKeep_ >= 0) {
        termios t;
        if (tcgetattr(slaveKeep_, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(slaveKeep_, TCSANOW, &t);
        }
    }
    // A host that ends without closing its port (killed, crashed) leaves the
    // line's exclusive mode set, and a pty keeps it while this side is open:
    // the next host of an ordinary user would be refused with EBUSY. A real
    // serial line forgets the mode when its last user closes it; the board
    // does the same, told of every close by a watch on the line.
    lineWatch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (lineWatch_ >= 0 && inotify_add_watch(lineWatch_, name, IN_CLOSE) < 0) {
        close(lineWatch_);
        lineWatch_ = -1;
    }
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe failed");
}

PtyLine::~PtyLine() {
    close(wake_[0]);
    close(wake_[1]);
    if (lineWatch_ >= 0) close(lineWatch_);
    if (slaveKeep_ >= 0) close(slaveKeep_);
    close(master_);
}

void PtyLine::wake() {
    const char c = 0;
    (void)!::write(wake_[1], &c, 1);
}

long PtyLine::wait(uint8_t* buffer, size_t capacity, int timeoutMs) {
    pollfd fds[3] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}, {lineWatch_, POLLIN, 0}};
    const int ready = poll(fds, 3, timeoutMs);
    if (ready < 0 && errno != EINTR) return -1;
    if (fds[1].revents & POLLIN) {
        char drained[64];
        while (read(wake_[0], drained, sizeof drained) > 0) {
        }
    }
    if (fds[2].revents & POLLIN) onLineClosed();
    if (fds[0].revents & POLLIN) {
        const ssize_t n = read(master_, buffer, capacity);
        return n > 0 ? static_cast<long>(n) : 0;
    }
    if (fds[0].revents & (POLLHUP | POLLERR)) {
        // No slave open: wait for the library to open the line again.
        usleep(1000);
    }
    return 0;
}

// When the far side has stopped reading and the pty's buffer stays full for
// a second, the rest is dropped.
void PtyLine::write(const uint8_t* bytes, size_t count) {
    size_t done = 0;
    while (done < count) {
        const ssize_t n = ::write(master_, bytes + done, count - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return;
        pollfd out{master_, POLLOUT, 0};
        if (poll(&out, 1, 1000) <= 0) return;
    }
}

// On the board's thread, after someone closed the line: when that left the
// exclusive mode set and nobody but the board holds the line open any more
// (a host that ended without closing its port), clears it.
void PtyLine::onLineClosed() {
    char events[4096];
    while (read(lineWatch_, events, sizeof events) > 0) {
    }
    int exclusive = 0;
    if (slaveKeep_ < 0 || ioctl(slaveKeep_, TIOCGEXCL, &exclusive) != 0 || exclusive == 0) return;
    // Whether anyone else holds the line shows once the board lets go of its
    // own descriptor: the master then sees the far side hung up. The mode is
    // cleared first, or the board could not open the line again.
    ioctl(slaveKeep_, TIOCNXCL);
    close(slaveKeep_);
    pollfd master{master_, 0, 0};
    const bool nobody = poll(&master, 1, 0) == 1 && (master.revents & POLLHUP) != 0;
    slaveKeep_ = open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (!nobody && slaveKeep_ >= 0) ioctl(slaveKeep_, TIOCEXCL);  // a host still holds it: its mode stays
    // The board's own close is what the watch reports now.
    while (read(lineWatch_, events, sizeof events) > 0) {
    }
}

}  // namespace korvane::sim
