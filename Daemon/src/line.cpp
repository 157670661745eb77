#include "line.h"

#include <cerrno>
#include <termios.h>

namespace korvane::daemon {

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
    platform::posix::Tty tty;
    int err = tty.open(path);
    // 115200 8N1, raw, DTR and RTS off; reads never wait in the driver (the
    // daemon waits in epoll). What the line held before is not the board's
    // answer to anything of ours.
    if (err == 0) err = platform::posix::ttySetRaw(tty.fd(), platform::posix::TtySettings{});
    if (err == 0 && tcflush(tty.fd(), TCIOFLUSH) != 0) err = -errno;
    if (err != 0) {
        errno = -err;
        return false;
    }
    tty_ = static_cast<platform::posix::Tty&&>(tty);
    held_ = true;
    origin_ = platform::posix::pathOrigin(path);
    return true;
}

void Line::close() { tty_.close(); }

}  // namespace korvane::daemon
