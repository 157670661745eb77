// Changing the file behind a descriptor number while keeping the number.
//
// A line that goes away while other threads may still be in a read or a
// write on its descriptor is not simply closed: its number would go to the
// next file the process opens, and a late write would land there. The line's
// file is put away under the same number instead, for one that takes no
// bytes, and the line that comes back is moved onto that number again.
#pragma once

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace korvane::platform::posix {

// Makes `to` refer to the file of `from`, then closes `from`. 0, or a negative
// errno with nothing changed.
inline int moveFdOnto(int from, int to) {
    while (dup3(from, to, O_CLOEXEC) < 0) {
        if (errno != EINTR) return -errno;
    }
    ::close(from);
    return 0;
}

// Puts a file that takes no bytes (reads see end of file, writes fail) under
// fd's number, closing what fd referred to. 0, or a negative errno with fd
// unchanged.
inline int deadenFd(int fd) {
    const int dead = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (dead < 0) return -errno;
    const int err = moveFdOnto(dead, fd);
    if (err != 0) ::close(dead);
    return err;
}

}  // namespace korvane::platform::posix
