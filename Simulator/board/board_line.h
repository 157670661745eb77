// The board's end of its line: the bytes of the host come in, the board's
// go out. A pseudo-terminal serves programs of this machine (pty_line.h);
// tests put a line in memory in its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvane::sim {

class BoardLine {
public:
    virtual ~BoardLine() = default;

    // Waits at most timeoutMs for bytes from the host, or until wake(), and
    // reads what came (at most capacity bytes). Returns the count read, 0
    // when none came, or -1 when the line broke for good.
    virtual long wait(uint8_t* buffer, size_t capacity, int timeoutMs) = 0;

    // Writes bytes to the host. What the host does not take within a second
    // is given up, as a real line loses what nobody receives: the board must
    // never hang on its own output.
    virtual void write(const uint8_t* bytes, size_t count) = 0;

    // Ends a wait at once: another thread has queued output. Any thread.
    virtual void wake() = 0;

    // The name a host opens the line by (/dev/pts/N); empty for a line that
    // has none.
    virtual std::string path() const { return {}; }
};

}  // namespace korvane::sim
