#include "paced_line.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace korvane::bench {

namespace {

uint64_t nowNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

int openRaw(const char* path) {
    const int fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -1;
    termios t;
    if (tcgetattr(fd, &t) == 0) {
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
    return fd;
}

}  // namespace

PacedLine::PacedLine(const std::string& boardPath, uint32_t baud) : byteNs_(10'000'000'000ull / baud) {
    hostMaster_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (hostMaster_ < 0 || grantpt(hostMaster_) != 0 || unlockpt(hostMaster_) != 0 ||
        ptsname_r(hostMaster_, name, sizeof name) != 0)
        throw std::runtime_error("no pseudo-terminal for the paced line");
    hostPath_ = name;
    hostKeep_ = openRaw(name);
    board_ = openRaw(boardPath.c_str());
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (hostKeep_ < 0 || board_ < 0 || wake_ < 0) throw std::runtime_error("cannot open the paced line's ends");
    fcntl(hostMaster_, F_SETFL, fcntl(hostMaster_, F_GETFL) | O_NONBLOCK);
    toBoard_.from = hostMaster_;
    toBoard_.to = board_;
    toHost_.from = board_;
    toHost_.to = hostMaster_;
    thread_ = std::thread([this] { run(); });
}

PacedLine::~PacedLine() {
    stop_ = true;
    const uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    for (int fd : {wake_, board_, hostKeep_, hostMaster_})
        if (fd >= 0) close(fd);
}

// Reads what arrived and gives each byte its time on the line: it is
// delivered one byte time after the line became free for it.
void PacedLine::take(Direction& d, uint64_t now) {
    uint8_t buffer[256];
    for (;;) {
        const ssize_t n = read(d.from, buffer, sizeof buffer);
        if (n <= 0) return;
        for (ssize_t i = 0; i < n; ++i) {
            const uint64_t start = d.lineFreeNs > now ? d.lineFreeNs : now;
            d.lineFreeNs = start + byteNs_;
            d.queue.push_back({d.lineFreeNs, buffer[i]});
        }
    }
}

void PacedLine::deliverDue(Direction& d, uint64_t now) {
    while (!d.queue.empty() && d.queue.front().dueNs <= now) {
        const uint8_t byte = d.queue.front().byte;
        ssize_t n;
        do n = write(d.to, &byte, 1);
        while (n < 0 && errno == EINTR);
        if (n != 1) return;  // the far side is full: try again on the next turn
        d.queue.pop_front();
        carried_.fetch_add(1, std::memory_order_relaxed);
    }
}

// The line spins rather than sleeps: a sleeping thread wakes tens of
// microseconds late, which would count against the library in every figure
// taken through this line. It costs one core while the line exists.
void PacedLine::run() {
    while (!stop_.load(std::memory_order_relaxed)) {
        const uint64_t now = nowNs();
        take(toBoard_, now);
        take(toHost_, now);
        deliverDue(toBoard_, now);
        deliverDue(toHost_, now);
    }
}

}  // namespace korvane::bench
