/*
 * Decides when a silent client is closed: timedOut compares what is unread with the amount its
 * last call stored, so it has to be called regularly, and nextTimeOutMs turns the same limits into
 * the moment for the next call.
 */
#include "client_timeouts.h"

#include <algorithm>
#include <linux/sockios.h>
#include <sys/ioctl.h>

namespace korvane::daemon {

namespace {
// Bytes written to the client's socket that it has not read yet; 0 when it
// cannot be told.
int unreadOf(int fd) {
    int bytes = 0;
    return ioctl(fd, SIOCOUTQ, &bytes) == 0 ? bytes : 0;
}
}  // namespace

const char* timedOut(Client& c, uint64_t nowMs, uint64_t idleLimitMs) {
    if (c.frameLength.inFrame() && nowMs - c.frameBeganMs >= kHalfFrameLimitMs)
        return "it left a frame unfinished for 2 s";
    const int unread = c.unreadBytes;
    c.unreadBytes = unreadOf(c.fd) + static_cast<int>(c.output.size());
    // A fall from 300 unread bytes to 200 proves a read; a total of 0 restarts the clock too,
    // since there was nothing left to read.
    if (c.unreadBytes == 0 || c.unreadBytes < unread) c.readSinceMs = nowMs;
    if (nowMs - c.lastInputMs >= idleLimitMs && nowMs - c.readSinceMs >= idleLimitMs)
        return "it neither sent nor read anything for the idle time-out";
    return nullptr;
}

uint64_t nextTimeOutMs(const Client& c, uint64_t nowMs, uint64_t idleLimitMs) {
    uint64_t next = nowMs + kUnreadCheckMs;
    if (c.frameLength.inFrame()) next = std::min(next, c.frameBeganMs + kHalfFrameLimitMs);
    // Both clocks must run out, so the later one counts.
    return std::min(next, std::max(c.lastInputMs, c.readSinceMs) + idleLimitMs);
}

}  // namespace korvane::daemon
