// The line the link runs on: what Connect, the receive thread and the
// requests need of it, and nothing more. In the library it is the serial
// port (link/serial_line.h); tests put a line in memory in its place, so
// that the link runs the same on every platform without a port.
#pragma once

#include <cstdint>

namespace korvane::link {

class Line {
public:
    virtual ~Line() = default;

    // Waits at most timeoutMs for input; returns early when it arrives. True
    // when input is waiting. A line that can deliver nothing any more still
    // waits the whole time, so that a caller looping on it never spins.
    virtual bool waitInput(uint32_t timeoutMs) = 0;

    // Reads at most capacity bytes of what is there (on the serial port: or
    // the first byte within its read time-out). False when the read failed;
    // true with *got = 0 when nothing came.
    virtual bool read(uint8_t* buffer, uint32_t capacity, uint32_t* got) = 0;

    // Bytes that arrived and wait to be read, or -1 on failure.
    virtual int queuedInput() = 0;

    // Writes count bytes; *written gets how many went. False on failure.
    virtual bool write(const uint8_t* data, uint32_t count, uint32_t* written) = 0;

    // Makes every wait and read return at once, now and from then on: the
    // receive thread is told to stop and must not sit out a wait first.
    virtual void cancelWaits() = 0;

    // Ends the line: the connection is over.
    virtual void close() = 0;

    // In a forked child: lets go of a line the parent still uses, changing
    // nothing of it (its state, its waits, the exclusive mode of a port).
    virtual void abandon() = 0;

    // A read failed: the line went away (hang-up, end of file). Lets go of
    // what it held at once, so that the device can come back under its name;
    // every write fails at once from then on.
    virtual void drop() {}

    // After drop(): waits at most waitMs (cancelWaits cuts it short), then
    // takes the line again where it was opened if it is back there. True
    // when it is. A line that cannot come back waits and stays away.
    virtual bool reopen(uint32_t waitMs) {
        (void)waitInput(waitMs);
        return false;
    }
};

}  // namespace korvane::link
