/*
 * Runs korvaned as a child process on a simulated board's line and talks to it over its Unix
 * socket. What a client reads gathers in pending_; greeting takes the text line off the front, and
 * what follows goes through reader_, whose callback fills frames_ for next. So greeting comes
 * before the first next, which would otherwise feed the text to the frame reader. SetUp makes only
 * the board and the socket's directory; each test starts the daemon when its board is ready.
 */
#include "daemon_fixture.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

namespace korvane::daemon::testing {

namespace {
int connectTo(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}
}  // namespace

RawClient::RawClient(const std::string& socketPath)
    : fd_(connectTo(socketPath)), reader_([this](const sim::Frame& f) { frames_.push_back(f); }) {}

RawClient::~RawClient() { close(); }

void RawClient::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// One poll and at most one read. False covers timeout, error and end of stream alike, so greeting
// and next report a closed connection just as they do silence.
bool RawClient::fill(int timeoutMs) {
    pollfd pfd{fd_, POLLIN, 0};
    if (poll(&pfd, 1, timeoutMs) <= 0) return false;
    uint8_t bytes[4096];
    const ssize_t n = read(fd_, bytes, sizeof bytes);
    if (n <= 0) return false;
    pending_.insert(pending_.end(), bytes, bytes + n);
    return true;
}

std::string RawClient::greeting(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto newline = std::find(pending_.begin(), pending_.end(), '\n');
        if (newline != pending_.end()) {
            std::string line(pending_.begin(), newline);
            pending_.erase(pending_.begin(), newline + 1);
            // The read that brought the newline may hold frames behind it. They are decoded now,
            // because next would wait for another read before it looked at pending_.
            reader_.push(pending_.data(), pending_.size());
            pending_.clear();
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !fill(static_cast<int>(left.count()))) return "";
    }
}

void RawClient::send(const sim::Frame& frame) { sendBytes(sim::encode(frame)); }

void RawClient::sendBytes(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

std::optional<sim::Frame> RawClient::next(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (frames_.empty()) {
        // The deadline is fixed once, so reads that complete no frame do not lengthen the wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !fill(static_cast<int>(left.count()))) return std::nullopt;
        reader_.push(pending_.data(), pending_.size());
        pending_.clear();
    }
    sim::Frame frame = frames_.front();
    frames_.pop_front();
    return frame;
}

bool RawClient::closedByDaemon(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd pfd{fd_, POLLIN, 0};
        if (poll(&pfd, 1, 100) <= 0) continue;
        uint8_t bytes[4096];
        const ssize_t n = read(fd_, bytes, sizeof bytes);
        // Linux reports ECONNRESET in place of end of file when the far side closed with bytes of
        // ours unread. Data that arrives before the close is discarded, out of reach of next.
        if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
    }
    return false;
}

void DaemonTest::SetUp() {
    board = std::make_unique<sim::Board>();
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char name[] = "/tmp/korvaned-test-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
    socketPath = dir + "/board.sock";
}

void DaemonTest::TearDown() {
    if (daemon) stopDaemon();
    board.reset();
    std::filesystem::remove_all(dir);
}

void DaemonTest::startDaemon(const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {KORVANED_PATH, "--port", board->ptyPath(), "--socket", socketPath};
    argv.insert(argv.end(), extra.begin(), extra.end());
    daemon = std::make_unique<tool::testing::Child>(argv);
    ASSERT_TRUE(daemon->waitForErr([](const std::string& e) { return e.find("holding the line") != std::string::npos; }))
        << daemon->err();
}

std::optional<int> DaemonTest::stopDaemon() {
    daemon->signal(SIGTERM);
    // The ended Child stays in daemon, so a test can still read its log through err().
    const std::optional<int> status = daemon->wait(10000);
    return status;
}

void DaemonTest::setDraw(uint8_t port, uint8_t watts) {
    board->withState([&](sim::BoardState& s) {
        // Ports count from 1, bits and array places from 0: port 3 sets 1 << 2 = 0x04 and fills
        // draw[2].
        s.poe.powered |= static_cast<uint8_t>(1u << (port - 1));
        s.poe.draw[port - 1] = watts;
    });
}

}  // namespace korvane::daemon::testing
