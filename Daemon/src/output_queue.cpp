/*
 * Moves bytes through a ring in at most two pieces, since a run may cross the ring's end: push
 * adds behind the last queued byte, flushTo drains from head_.
 */
#include "output_queue.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/uio.h>

namespace korvane::daemon {

bool OutputQueue::push(const uint8_t* bytes, size_t count) {
    // Subtracting from kCapacity cannot wrap, whereas size_ + count could for a huge count.
    if (count > kCapacity - size_) return false;
    const size_t tail = (head_ + size_) % kCapacity;
    // With head_ 16000, size_ 300 and count 200, tail is 16300: 84 bytes go up to the end, 116 to
    // the front.
    const size_t first = count < kCapacity - tail ? count : kCapacity - tail;
    std::memcpy(bytes_ + tail, bytes, first);
    std::memcpy(bytes_, bytes + first, count - first);
    size_ += count;
    return true;
}

bool OutputQueue::flushTo(int fd) {
    while (size_ > 0) {
        const size_t first = size_ < kCapacity - head_ ? size_ : kCapacity - head_;
        iovec parts[2] = {{bytes_ + head_, first}, {bytes_, size_ - first}};
        // sendmsg for MSG_NOSIGNAL: a client that went away is no SIGPIPE.
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = size_ > first ? 2 : 1;
        const ssize_t n = sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        head_ = (head_ + static_cast<size_t>(n)) % kCapacity;
        size_ -= static_cast<size_t>(n);
    }
    head_ = 0;
    return true;
}

}  // namespace korvane::daemon
