/*
 * Runs korvaned as a child process on a given line and keeps what is needed to end it. start()
 * makes a temporary directory, spawns the program that findKorvaned() chooses, then tries the
 * socket over and over until it answers, the child ends or the time is up. The process id and the
 * directory stay in the object when start() fails after making them, so the destructor clears up
 * after a failed start as well.
 */
#include "tool/line_daemon.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

extern char** environ;

namespace korvane::sim::tool {

namespace {

constexpr int kStartWaitMs = 5000;

// True once a connection to path gets the daemon's READY line.
bool answersReady(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The paths start() builds have 41 characters, well within the 108 bytes Linux gives sun_path;
    // a longer one would be cut here.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    bool ready = false;
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        char line[64] = {};
        // At most 63 bytes go into the zeroed buffer, so the text stays terminated for strncmp.
        // Reading byte by byte stops exactly at the line end, and a silent peer costs one second
        // at most before the attempt fails.
        size_t n = 0;
        pollfd pfd{fd, POLLIN, 0};
        while (n + 1 < sizeof line && poll(&pfd, 1, 1000) > 0 && read(fd, line + n, 1) == 1 && line[n] != '\n') ++n;
        ready = std::strncmp(line, "KORVANED 2 READY", 16) == 0;
    }
    if (fd >= 0) close(fd);
    return ready;
}

}  // namespace

std::string findKorvaned() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const std::filesystem::path dir = self.parent_path();
        // For a program in /opt/x/bin this tries /opt/x/bin/korvaned, /opt/x/sbin/korvaned and
        // /opt/x/Daemon/korvaned, in that order.
        for (const auto& candidate : {dir / "korvaned", dir / ".." / "sbin" / "korvaned", dir / ".." / "Daemon" / "korvaned"})
            if (access(candidate.c_str(), X_OK) == 0) return candidate.lexically_normal().string();
    }
    if (access("/usr/sbin/korvaned", X_OK) == 0) return "/usr/sbin/korvaned";
    return "korvaned";
}

LineDaemon::~LineDaemon() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    // Comes after the child is reaped, so the directory is not removed under a running daemon.
    if (!directory_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(directory_, ec);
    }
}

bool LineDaemon::start(const std::string& line, std::string* error) {
    char directory[] = "/tmp/korvane-sim-daemon-XXXXXX";
    if (mkdtemp(directory) == nullptr) {
        *error = std::string("cannot make a directory for the daemon's socket: ") + std::strerror(errno);
        return false;
    }
    directory_ = directory;
    socket_ = directory_ + "/board.sock";
    const std::string program = findKorvaned();
    std::vector<std::string> args = {program, "--port", line, "--socket", socket_};
    std::vector<char*> argv;
    // argv points into the strings of args, which must not change or go away before the spawn.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // The daemon's log goes where the simulator's errors go: standard error.
    if (const int failed = posix_spawnp(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ); failed != 0) {
        pid_ = -1;
        *error = "cannot run " + program + ": " + std::strerror(failed);
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartWaitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // The child has just been reaped and its id may be used again, so the destructor must
            // not signal it.
            pid_ = -1;
            *error = program + " ended at once";
            return false;
        }
        if (answersReady(socket_)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    *error = program + " did not take the simulated line within 5 seconds";
    return false;
}

}  // namespace korvane::sim::tool
