#include "board/board.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "protocol/frame_codec.h"

namespace korvane::sim {

namespace {
uint32_t keyOf(uint8_t device, uint8_t command, uint8_t address) {
    return (uint32_t{device} << 16) | (uint32_t{command} << 8) | address;
}

uint64_t monotonicUs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000u + uint64_t(ts.tv_nsec) / 1000u;
}

void sleepUntilUs(uint64_t us) {
    timespec ts{static_cast<time_t>(us / 1000000u), static_cast<long>((us % 1000000u) * 1000u)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

// The wire bytes of a frame whose CRC byte is off by one.
std::vector<uint8_t> encodeWithBadCrc(const Frame& frame) {
    std::vector<uint8_t> p = payloadOf(frame);
    p.push_back(static_cast<uint8_t>(protocol::Crc8(p.data(), p.size()) + 1));
    std::vector<uint8_t> wire(2 * p.size() + 2);
    wire.resize(protocol::EncodeFrame(wire.data(), wire.size(), p.data(), p.size()));
    return wire;
}
}  // namespace

Board::Board() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        throw std::runtime_error("no pseudo-terminal available");
    // Non-blocking, so that a host that stops reading cannot stall the board.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("ptsname failed");
    ptyPath_ = name;
    // Hold the slave open in raw mode: nothing is echoed before the library
    // configures the line, and the line stays up between its connections.
    slaveKeep_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slaveKeep_ >= 0) {
        termios t;
        if (tcgetattr(slaveKeep_, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(slaveKeep_, TCSANOW, &t);
        }
    }
    // A host that ends without closing its port (killed, crashed) leaves the
    // line's exclusive mode set, and a pty keeps it while this side is open:
    // the next host of an ordinary user would be refused with EBUSY. A real
    // serial line forgets the mode when its last user closes it; the board
    // does the same, told of every close by a watch on the line.
    lineWatch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (lineWatch_ >= 0 && inotify_add_watch(lineWatch_, name, IN_CLOSE) < 0) {
        close(lineWatch_);
        lineWatch_ = -1;
    }
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("pipe failed");
    installAllFamilies(*this);
    thread_ = std::thread([this] { serve(); });
}

Board::~Board() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    const char c = 0;
    (void)!write(wake_[1], &c, 1);
    thread_.join();
    close(wake_[0]);
    close(wake_[1]);
    if (lineWatch_ >= 0) close(lineWatch_);
    if (slaveKeep_ >= 0) close(slaveKeep_);
    close(master_);
}

void Board::handle(uint8_t device, uint8_t command, uint8_t address, Handler handler) {
    std::lock_guard lock(mutex_);
    handlers_[keyOf(device, command, address)] = std::move(handler);
}

void Board::handleAnyAddress(uint8_t device, uint8_t command, Handler handler) {
    std::lock_guard lock(mutex_);
    anyAddress_[keyOf(device, command, 0)] = std::move(handler);
}

void Board::injectFault(const Fault& fault, int times) {
    std::lock_guard lock(mutex_);
    for (int i = 0; i < times; ++i) faults_.push_back(fault);
}

void Board::clearFaults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

void Board::scriptReply(std::vector<uint8_t> data) {
    std::lock_guard lock(mutex_);
    scripted_.push_back(std::move(data));
}

void Board::scriptRawReply(std::vector<uint8_t> wire) {
    std::lock_guard lock(mutex_);
    scriptedRaw_.push_back(std::move(wire));
}

void Board::sendFrame(const Frame& frame, uint32_t delayMs) {
    std::lock_guard lock(mutex_);
    queue(encode(frame), delayMs, &frame);
}

void Board::sendRaw(std::vector<uint8_t> bytes, uint32_t delayMs) {
    std::lock_guard lock(mutex_);
    queue(std::move(bytes), delayMs, nullptr);
}

void Board::setBaud(uint32_t baud) {
    std::lock_guard lock(mutex_);
    baud_ = baud;
}

size_t Board::pendingFaults() const {
    std::lock_guard lock(mutex_);
    return faults_.size();
}

std::vector<Fault> Board::pendingFaultList() const {
    std::lock_guard lock(mutex_);
    return {faults_.begin(), faults_.end()};
}

void Board::setRecording(bool on) {
    std::lock_guard lock(mutex_);
    recording_ = on;
}

std::vector<Frame> Board::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::vector<uint8_t> Board::rawReceived() const {
    std::lock_guard lock(mutex_);
    return rawReceived_;
}

void Board::clearReceived() {
    std::lock_guard lock(mutex_);
    received_.clear();
    rawReceived_.clear();
}

bool Board::waitReceived(size_t count, uint32_t timeoutMs) const {
    std::unique_lock lock(mutex_);
    return receivedChanged_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                     [&] { return received_.size() >= count; });
}

unsigned Board::droppedFrames() const {
    std::lock_guard lock(mutex_);
    return reader_.dropped();
}

void Board::setObserver(std::function<void(Direction, const Frame&)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

// Called with mutex_ held.
void Board::queue(std::vector<uint8_t> bytes, uint32_t delayMs, const Frame* frame) {
    Outgoing out{monotonicUs() + uint64_t{delayMs} * 1000u, std::move(bytes), frame != nullptr,
                 frame ? *frame : Frame{}};
    auto at = outbox_.end();
    while (at != outbox_.begin() && std::prev(at)->dueUs > out.dueUs) --at;
    outbox_.insert(at, std::move(out));
    // The board's own thread sends what is due right after handling the
    // frame; only other threads (events, raw bytes) must wake it.
    if (std::this_thread::get_id() == serving_) return;
    const char c = 0;
    (void)!write(wake_[1], &c, 1);
}

// Called with mutex_ held.
void Board::onFrame(const Frame& request) {
    if (recording_) {
        received_.push_back(request);
        receivedChanged_.notify_all();
    }
    if (observer_) observer_(Direction::Received, request);

    auto it = handlers_.find(keyOf(request.device, request.command, request.address));
    if (it == handlers_.end()) it = anyAddress_.find(keyOf(request.device, request.command, 0));
    if (it == handlers_.end() || !it->second) return;  // an item this board does not know

    Reply reply = it->second(request, state_);
    if (!scripted_.empty()) {
        reply.silent = false;
        reply.data = std::move(scripted_.front());
        scripted_.pop_front();
    }
    if (!scriptedRaw_.empty()) {
        std::vector<uint8_t> raw = std::move(scriptedRaw_.front());
        scriptedRaw_.pop_front();
        queue(std::move(raw), reply.delayMs, nullptr);
        return;
    }
    if (reply.silent) return;

    Frame answer{request.device, request.command, request.address, std::move(reply.data)};
    bool badCrc = false;
    int copyAfterMs = -1;
    uint32_t delayMs = reply.delayMs;
    if (!faults_.empty()) {
        const Fault fault = faults_.front();
        faults_.pop_front();
        switch (fault.kind) {
            case FaultKind::NoAnswer: return;
            case FaultKind::BadCrc: badCrc = true; break;
            case FaultKind::WrongCount: answer.data.push_back(0x00); break;
            case FaultKind::Status: answer.data = {static_cast<uint8_t>(fault.value)}; break;
            case FaultKind::Delay: delayMs += static_cast<uint32_t>(fault.value); break;
            case FaultKind::Noise: queue(fault.bytes, delayMs, nullptr); break;
            case FaultKind::Twice: copyAfterMs = fault.value; break;
        }
    }
    std::vector<uint8_t> wire = badCrc ? encodeWithBadCrc(answer) : encode(answer);
    if (copyAfterMs == 0) {
        const std::vector<uint8_t> copy = wire;
        wire.insert(wire.end(), copy.begin(), copy.end());
    }
    queue(std::move(wire), delayMs, &answer);
    if (copyAfterMs > 0) queue(encode(answer), delayMs + static_cast<uint32_t>(copyAfterMs), &answer);
}

int Board::nextWaitMs() const {
    if (outbox_.empty()) return 100;
    const uint64_t now = monotonicUs();
    const uint64_t due = outbox_.front().dueUs;
    if (due <= now) return 0;
    return static_cast<int>((due - now + 999) / 1000);
}

// Writes bytes to the line. When the far side has stopped reading and the
// pty's buffer stays full for a second, the rest is dropped, as a real line
// loses what nobody receives: the board must never hang on its own output.
void Board::writeLine(const uint8_t* bytes, size_t count) {
    size_t done = 0;
    while (done < count) {
        const ssize_t n = write(master_, bytes + done, count - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return;
        pollfd out{master_, POLLOUT, 0};
        if (poll(&out, 1, 1000) <= 0) return;
    }
}

void Board::writeAll(const std::vector<uint8_t>& bytes, uint32_t baud) {
    if (baud == 0) {
        writeLine(bytes.data(), bytes.size());
        return;
    }
    // 8N1: ten bits a byte, 86.8 us at 115200. Each byte's time is reckoned
    // from the start of the frame, so the rounding to whole microseconds
    // never adds up over a long frame.
    const uint64_t start = monotonicUs();
    const auto byteDueUs = [&](size_t i) { return start + uint64_t{i} * 10'000'000ull / baud; };
    for (size_t i = 0; i < bytes.size(); ++i) {
        sleepUntilUs(byteDueUs(i));
        writeLine(&bytes[i], 1);
    }
    sleepUntilUs(byteDueUs(bytes.size()));
}

void Board::flushDue() {
    for (;;) {
        Outgoing out;
        uint32_t baud;
        {
            std::lock_guard lock(mutex_);
            if (outbox_.empty() || outbox_.front().dueUs > monotonicUs()) return;
            out = std::move(outbox_.front());
            outbox_.pop_front();
            if (out.isFrame && observer_) observer_(Direction::Sent, out.frame);
            baud = baud_;
        }
        writeAll(out.bytes, baud);
    }
}

// On the board's thread, after someone closed the line: when that left the
// exclusive mode set and nobody but the board holds the line open any more
// (a host that ended without closing its port), clears it.
void Board::onLineClosed() {
    char events[4096];
    while (read(lineWatch_, events, sizeof events) > 0) {
    }
    int exclusive = 0;
    if (slaveKeep_ < 0 || ioctl(slaveKeep_, TIOCGEXCL, &exclusive) != 0 || exclusive == 0) return;
    // Whether anyone else holds the line shows once the board lets go of its
    // own descriptor: the master then sees the far side hung up. The mode is
    // cleared first, or the board could not open the line again.
    ioctl(slaveKeep_, TIOCNXCL);
    close(slaveKeep_);
    pollfd master{master_, 0, 0};
    const bool nobody = poll(&master, 1, 0) == 1 && (master.revents & POLLHUP) != 0;
    slaveKeep_ = open(ptyPath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (!nobody && slaveKeep_ >= 0) ioctl(slaveKeep_, TIOCEXCL);  // a host still holds it: its mode stays
    // The board's own close is what the watch reports now.
    while (read(lineWatch_, events, sizeof events) > 0) {
    }
}

void Board::serve() {
    {
        std::lock_guard lock(mutex_);
        serving_ = std::this_thread::get_id();
    }
    uint8_t buffer[4096];
    for (;;) {
        int timeout;
        {
            std::lock_guard lock(mutex_);
            if (stop_) return;
            timeout = nextWaitMs();
        }
        pollfd fds[3] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}, {lineWatch_, POLLIN, 0}};
        const int ready = poll(fds, 3, timeout);
        if (ready < 0 && errno != EINTR) return;
        if (fds[1].revents & POLLIN) {
            while (read(wake_[0], buffer, sizeof buffer) > 0) {
            }
        }
        if (fds[2].revents & POLLIN) onLineClosed();
        if (fds[0].revents & POLLIN) {
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n > 0) {
                std::lock_guard lock(mutex_);
                if (recording_) rawReceived_.insert(rawReceived_.end(), buffer, buffer + n);
                reader_.push(buffer, static_cast<size_t>(n));
            }
        } else if (fds[0].revents & (POLLHUP | POLLERR)) {
            // No slave open: wait for the library to open the line again.
            usleep(1000);
        }
        flushDue();
    }
}

}  // namespace korvane::sim
