// The board's serial line, held by the daemon alone.
//
// Opened as the library opens it: 115200 baud, 8 data bits, no parity, one
// stop bit, raw, no flow control, DTR and RTS off. Exclusive from the first
// instant: an advisory lock before any other use keeps out every program
// that locks (root's included), the line's exclusive mode keeps out ordinary
// users of those that do not.
#pragma once

#include "platform/posix/tty.h"

namespace korvane::daemon {

class Line {
public:
    // Opens path; false with errno set (EBUSY when another program holds it).
    bool open(const char* path);
    // Closes it, clearing the exclusive mode only when this open set it.
    void close();

    bool isOpen() const { return tty_.isOpen(); }
    int fd() const { return tty_.fd(); }

private:
    platform::posix::Tty tty_;
};

}  // namespace korvane::daemon
