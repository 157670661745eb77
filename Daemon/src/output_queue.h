// What waits to be written to one client: a ring of fixed size, filled with
// whole frames only, so that a client that stops reading costs the daemon
// its bytes and never its time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvane::daemon {

class OutputQueue {
public:
    static constexpr size_t kCapacity = 16 * 1024;

    // Appends all count bytes, or nothing when they do not fit.
    bool push(const uint8_t* bytes, size_t count);
    // Writes what it can to fd without waiting. False when the write failed
    // for another reason than a full socket (the client has gone).
    bool flushTo(int fd);

    bool empty() const { return size_ == 0; }
    size_t size() const { return size_; }
    size_t room() const { return kCapacity - size_; }

private:
    uint8_t bytes_[kCapacity];
    size_t head_ = 0;  // the first byte not yet written
    size_t size_ = 0;
};

}  // namespace korvane::daemon
