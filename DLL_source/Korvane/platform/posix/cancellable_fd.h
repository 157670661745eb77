// Waits, reads and writes on a non-blocking descriptor that another thread
// can cut short: the serial port and the connection to korvaned both run the
// link on one.
//
// Every wait goes through poll() with a time-out, beside an eventfd that
// cancel() makes readable, so that neither a silent line nor a stalled peer
// holds a caller longer than its time-out, and a stop is seen at once.
#pragma once

#include <atomic>
#include <cstdint>

namespace korvane::platform::posix {

class CancellableFd {
public:
    CancellableFd() = default;
    ~CancellableFd();
    CancellableFd(const CancellableFd&) = delete;
    CancellableFd& operator=(const CancellableFd&) = delete;

    // Makes the descriptor that cancels the waits on fd (which the caller
    // keeps owning). 0 or a negative errno.
    int init(int fd);

    // Waits at most timeoutMs for input; true when some is waiting. Input
    // that arrived before a hang-up still counts; once nothing can arrive any
    // more, it sleeps out the time, so that a caller looping on it never spins.
    bool waitInput(uint32_t timeoutMs);

    // True once a wait saw the descriptor hang up (the device went away, the
    // peer closed): a read then fails at once and says why. Cleared by
    // clearHangUp when the line is back under the same number.
    bool hungUp() const { return hungUp_.load(); }
    void clearHangUp() { hungUp_.store(false); }

    // Waits timeoutMs with the descriptor left alone (a line that went away
    // and is waited for). False when the waits were cancelled.
    bool pause(uint32_t timeoutMs);

    // Takes what is there, or waits at most waitMs for the first byte. 0 with
    // *got = 0 when the time ran out or the waits were cancelled, else 0 with
    // the count read, or a negative errno (-EIO at end of file: hung up).
    int read(uint8_t* buffer, uint32_t capacity, uint32_t waitMs, uint32_t* got);

    // Writes count bytes within limitMs (0: as long as it takes). *written
    // gets how many went. On a socket the write never raises SIGPIPE: a peer
    // that went away is a failed write (-EPIPE), not the end of the program.
    int write(const uint8_t* data, uint32_t count, uint32_t limitMs, bool socket, uint32_t* written);

    // Bytes waiting to be read, or a negative errno.
    int queued();

    // Makes every wait return at once, now and from then on. A cancel that a
    // forked child makes on the copy it inherited wakes this process's waits
    // once and is then cleared.
    void cancel();

    bool cancelled() const { return cancelled_.load(); }

    // In a forked child: closes this process's copy of the cancel descriptor.
    void abandon();

private:
    bool cancelledHere();
    int waitFor(uint64_t deadlineUs, bool watchFd, short* revents);

    int fd_ = -1;
    int cancel_ = -1;  // an eventfd: readable once cancel() was called
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> hungUp_{false};
};

}  // namespace korvane::platform::posix
