// Opening and taking a serial line: the one way the library's serial port
// and korvaned both do it.
//
// Every function returns 0 (or a descriptor) on success and a negative errno
// on failure, and keeps errno of its own clean-up out of the result. Nothing
// here depends on the rest of the library, so the daemon links it alone.
#pragma once

#include <cstdint>

namespace korvane::platform::posix {

// An open line, taken for this process. Closing it clears the exclusive mode
// where this open set it (the mode is the line's, not the descriptor's: left
// set, it would keep out the next ordinary user while anyone else still holds
// the line open, as a simulated board does) and, with the descriptor, the lock.
class Tty {
public:
    Tty() = default;
    ~Tty() { close(); }
    Tty(Tty&& other) noexcept { *this = static_cast<Tty&&>(other); }
    Tty& operator=(Tty&& other) noexcept;
    Tty(const Tty&) = delete;
    Tty& operator=(const Tty&) = delete;

    // Opens path read/write, non-blocking (open() must not wait for carrier),
    // never as the controlling terminal, close-on-exec; then takes it: the
    // advisory lock first, before any other use (it holds against every
    // program that locks, root's included), then the line's exclusive mode
    // (which keeps out ordinary users' programs that do not lock). Refuses
    // with -ENOTTY what is no terminal or a pseudo-terminal's master side,
    // with -EBUSY a line that someone else has locked.
    int open(const char* path);

    // Closes the line as described above. Idempotent.
    void close();

    // Closes only this process's descriptor (a forked child's copy), leaving
    // the line's exclusive mode to the parent that set it.
    void abandon();

    // The line went away: clears the exclusive mode where this open set it
    // and lets go of the line (and the lock), so that the device can come
    // back under its name. The descriptor's number stays taken, by a file
    // that takes no bytes, for threads still reading or writing on it
    // (fd_number.h). 0 or a negative errno (then the line stays open).
    int drop();

    // Moves a line opened afresh onto this one's descriptor number, so that
    // whoever waits or writes on that number has the line again. 0, or a
    // negative errno with both left as they were.
    int replace(Tty&& fresh);

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    bool setExclusive_ = false;  // this open put the line into exclusive mode
};

// The line's framing and modem lines.
struct TtySettings {
    uint32_t baudRate = 115200;
    uint8_t dataBits = 8;
    bool parity = false;       // false: none, and no parity checking
    bool twoStopBits = false;  // false: one stop bit
    bool dtr = false;          // DTR driven on
    bool rts = false;          // RTS driven on
};

// Sets the line raw both ways (the protocol is binary: no echo, no line
// editing, no signal characters, no CR/NL mapping, no output processing, no
// flow control), with reads that never wait in the driver (callers wait in
// poll or epoll), at settings' speed and framing, and drives DTR and RTS as
// asked. -EINVAL for a speed or a data bit count the line does not have.
int ttySetRaw(int fd, const TtySettings& settings);

// Reads back what the line is set to. A line without modem lines reports
// DTR and RTS off.
int ttyGetSettings(int fd, TtySettings* settings);

}  // namespace korvane::platform::posix
