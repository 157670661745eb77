#include "line.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace korvane::daemon {

namespace {

// A pseudo-terminal has no modem lines: nothing to drive there.
bool modemLineOff(int fd, int line) {
    int bits = line;
    if (ioctl(fd, TIOCMBIC, &bits) == 0) return true;
    return errno == ENOTTY || errno == EINVAL || errno == 515;  // 515: the kernel's "no such ioctl"
}

// 115200 8N1, raw both ways, no flow control; reads never wait in the driver
// (the daemon waits in epoll).
bool configure(int fd) {
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) return false;
    cfmakeraw(&tio);
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CREAD | CLOCAL;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, B115200);
    cfsetospeed(&tio, B115200);
    if (tcsetattr(fd, TCSANOW, &tio) != 0) return false;
    if (!modemLineOff(fd, TIOCM_DTR) || !modemLineOff(fd, TIOCM_RTS)) return false;
    return tcflush(fd, TCIOFLUSH) == 0;
}

}  // namespace

bool Line::open(const char* path) {
    close();
    if (held_) {
        const platform::posix::Reopen verdict = platform::posix::mayReopen(path, origin_);
        neverAgain_ = verdict == platform::posix::Reopen::Never;
        if (verdict != platform::posix::Reopen::Now) {
            errno = neverAgain_ ? ENXIO : ENOENT;
            return false;
        }
    }
    // O_NONBLOCK keeps open() from waiting for carrier on a modem line.
    const int fd = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    int err = 0;
    int exclusive = 0;
    unsigned ptyNumber = 0;
    if (!isatty(fd) || ioctl(fd, TIOCGPTN, &ptyNumber) == 0) {
        err = ENOTTY;  // not a terminal, or a pseudo-terminal's master (no line)
    } else if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        err = errno == EWOULDBLOCK ? EBUSY : errno;
    } else if (ioctl(fd, TIOCGEXCL, &exclusive) != 0) {
        err = errno;
    } else if (exclusive == 0 && ioctl(fd, TIOCEXCL) != 0) {
        err = errno;
    } else {
        setExclusive_ = exclusive == 0;
        if (!configure(fd)) err = errno;
    }
    if (err != 0) {
        if (setExclusive_) ioctl(fd, TIOCNXCL);
        setExclusive_ = false;
        ::close(fd);
        errno = err;
        return false;
    }
    fd_ = fd;
    held_ = true;
    origin_ = platform::posix::pathOrigin(path);
    return true;
}

void Line::close() {
    if (fd_ < 0) return;
    if (setExclusive_) ioctl(fd_, TIOCNXCL);
    ::close(fd_);  // releases the lock too
    fd_ = -1;
    setExclusive_ = false;
}

}  // namespace korvane::daemon
