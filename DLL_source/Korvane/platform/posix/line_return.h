// When a line that went away may be opened again at its path.
//
// A device that is unplugged and plugged in again (a USB serial adapter, the
// board's UART after a power cut) comes back under the same path, often as a
// new device node, and a /dev/serial/by-id link is made anew for it. A
// pseudo-terminal does not come back: once its master side is closed, its
// number (/dev/pts/N) goes to the next program that asks for one, and a line
// opened there again would write our frames into a stranger's terminal. So a
// path that names a pseudo-terminal itself is never opened again, and a link
// to one only once the link was made again (a link left behind still points
// at the old number). The library and korvaned follow this one rule.
#pragma once

#include <ctime>
#include <sys/stat.h>
#include <sys/types.h>

namespace korvane::platform::posix {

// What the path looked like when the line was opened there.
struct PathOrigin {
    bool ptyByNumber = false;  // the path itself is a pseudo-terminal, not a link to one
    bool link = false;         // the path is a symbolic link
    dev_t linkDevice = 0;      // that link's file system, inode and change time
    ino_t linkInode = 0;
    timespec linkChanged{};
};

// Taken right after the line was opened at path.
PathOrigin pathOrigin(const char* path);

enum class Reopen {
    Now,     // the path leads to a line again: open it
    NotYet,  // nothing there yet, or only the link left behind to an old pseudo-terminal
    Never,   // a pseudo-terminal by its number: it belongs to whoever has that number now
};

Reopen mayReopen(const char* path, const PathOrigin& origin);

// True for the slave side of a pseudo-terminal (Unix 98 or BSD style).
bool isPtySlave(const struct ::stat& st);

}  // namespace korvane::platform::posix
