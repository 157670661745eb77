// The board's serial line, held by the daemon alone.
//
// Opened as the library opens it: 115200 baud, 8 data bits, no parity, one
// stop bit, raw, no flow control, DTR and RTS off. Exclusive from the first
// instant: an advisory lock before any other use keeps out every program
// that locks (root's included), the line's exclusive mode keeps out ordinary
// users of those that do not.
#pragma once

#include "platform/posix/line_return.h"
#include "platform/posix/tty.h"

namespace korvane::daemon {

class Line {
public:
    // Opens path; false with errno set (EBUSY when another program holds it).
    // A line held before is opened again only where it may be (ENOENT until
    // then, ENXIO for a pseudo-terminal by its number, which never is).
    bool open(const char* path);
    // The line was a pseudo-terminal by its number: it is not opened again.
    bool neverAgain() const { return neverAgain_; }
    // Closes it, clearing the exclusive mode only when this open set it.
    void close();

    bool isOpen() const { return tty_.isOpen(); }
    int fd() const { return tty_.fd(); }

private:
    platform::posix::Tty tty_;
    bool held_ = false;  // opened once: from then on it comes back only by the rule
    bool neverAgain_ = false;
    platform::posix::PathOrigin origin_;
};

}  // namespace korvane::daemon
