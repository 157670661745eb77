/*
 * Lets other processes of the same user drive a running board over a Unix socket. start() settles
 * the path, clears away dead sockets, binds, and only then starts the acceptor thread;
 * acceptLoop() checks each peer and gives it a thread in serveClient(), which runs the console on
 * the connection and sends its answers through sendAnswer(). These threads share the stop pipe:
 * one byte in it ends their waits. stop() has to join the acceptor before the sessions, because
 * the acceptor is what adds to clients_.
 */
#include "tool/control_socket.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tool/console.h"

namespace korvane::sim::tool {

namespace {

// Sessions at once: a technician's terminal or two and a few scripts.
constexpr size_t kMaxClients = 8;
constexpr const char* kSuffix = ".sock";

// Returns false in every case, so that a caller can write "return fail(...)". It reads errno, so
// no call that may change errno can stand between the failure and this.
bool fail(std::string* why, const std::string& what) {
    *why = what + ": " + std::strerror(errno);
    return false;
}

// Sends all of a short text to a new connection, which has room for it.
void sendAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        // Without MSG_NOSIGNAL a peer that has already closed would raise SIGPIPE, which by
        // default ends the whole process.
        const ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            return;
        }
    }
}

bool ownDirectory(const struct stat& st) { return S_ISDIR(st.st_mode) && st.st_uid == geteuid(); }

// Makes dir (mode 0700) or checks that the one there is this user's alone.
bool ensurePrivateDir(const std::string& dir, std::string* why) {
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(why, "cannot create " + dir);
    struct stat st{};
    // lstat, not stat: a symbolic link in the directory's place then fails the S_ISDIR test
    // instead of being followed.
    if (lstat(dir.c_str(), &st) != 0) return fail(why, "cannot look at " + dir);
    if (!ownDirectory(st)) {
        *why = dir + " is not a directory of this user's";
        return false;
    }
    // A directory with mode 0755 gives 055 here and is tightened to 0700; one with 0700 gives 0
    // and is left alone.
    if ((st.st_mode & 077) != 0 && chmod(dir.c_str(), 0700) != 0) return fail(why, "cannot make " + dir + " private");
    return true;
}

// The process id in a default socket's name ("4711.sock"), or 0.
pid_t pidOfSocketName(const std::string& name) {
    // "4711.sock" has 9 characters, less 5 for the suffix leaves digits = 4. The min() makes a
    // name shorter than the suffix give 0 instead of wrapping round. At most nine digits are
    // taken, so the number fits a 32-bit pid_t.
    const size_t digits = name.size() - std::min(name.size(), std::strlen(kSuffix));
    if (digits == 0 || digits > 9 || name.compare(digits, std::string::npos, kSuffix) != 0) return 0;
    // The first character that is no digit must be the suffix's dot: "47x1.sock" has one at 2, not
    // at 4, and gives 0.
    if (name.find_first_not_of("0123456789") != digits) return 0;
    return static_cast<pid_t>(std::atol(name.substr(0, digits).c_str()));
}

// Signal 0 delivers nothing and only tests for the process. EPERM means that it exists but belongs
// to another user.
bool processLives(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

// Calls fn(path, pid) for every default socket in dir.
template <typename Fn>
void forEachDefaultSocket(const std::string& dir, Fn&& fn) {
    DIR* entries = opendir(dir.c_str());
    if (entries == nullptr) return;
    while (const dirent* entry = readdir(entries)) {
        const pid_t pid = pidOfSocketName(entry->d_name);
        // Skips "." and ".." and other foreign names, which give 0. A 0 must not reach
        // processLives() either: kill(0, ...) means the caller's own process group.
        if (pid > 0) fn(dir + "/" + entry->d_name, pid);
    }
    closedir(entries);
}

}  // namespace

// The owner test matters for root with a user's environment: if $XDG_RUNTIME_DIR is a directory of
// user 1000, root fails the test and gets /run/korvane-sim. A relative path is passed over too.
std::string defaultControlDir(std::string* why) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st{};
    if (runtime != nullptr && runtime[0] == '/' && stat(runtime, &st) == 0 && ownDirectory(st))
        return std::string(runtime) + "/korvane-sim";
    if (geteuid() == 0) return "/run/korvane-sim";
    *why = "$XDG_RUNTIME_DIR names no directory of this user's";
    return "";
}

std::string defaultControlPath(const std::string& dir, pid_t pid) {
    return dir + "/" + std::to_string(pid) + kSuffix;
}

std::vector<std::string> liveControlSockets(const std::string& dir) {
    std::vector<std::string> live;
    forEachDefaultSocket(dir, [&](const std::string& path, pid_t pid) {
        if (processLives(pid)) live.push_back(path);
    });
    // The order is by characters, not by number: 1000.sock comes before 999.sock.
    std::sort(live.begin(), live.end());
    return live;
}

int connectControl(const std::string& path) {
    sockaddr_un address{};
    // A path as long as sun_path is refused too, since the terminating zero, copied below by the +
    // 1, needs the last byte.
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // close() may change errno, and the caller is to see why connect() failed.
        const int err = errno;
        close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

// One session. Its own thread closes fd and then sets ended, which the acceptor's thread reads,
// hence the atomic. The thread must be joined before the Client is destroyed, by reapEnded() or
// stop(); destroying a joinable std::thread terminates the program.
struct ControlServer::Client {
    int fd = -1;
    std::atomic<bool> ended{false};
    std::thread thread;
};

// The references are kept, so the objects behind them must outlive the server. The idle limit
// becomes an int of milliseconds because poll() takes its timeout that way.
ControlServer::ControlServer(Board& board, FrameLog& frames, Stopper& stopper, Output& log,
                             std::function<void()> quit, std::chrono::milliseconds idleLimit)
    : board_(board),
      frames_(frames),
      stopper_(stopper),
      log_(log),
      quit_(std::move(quit)),
      idleMs_(static_cast<int>(idleLimit.count())) {}

ControlServer::~ControlServer() { stop(); }

// Must not be called on a session's thread, which would then join itself. A second call finds
// nothing to join, no descriptor above -1 and an empty path_.
void ControlServer::stop() {
    if (acceptor_.joinable()) {
        const char c = 0;
        (void)!write(stop_[1], &c, 1);
        acceptor_.join();
    }
    // No lock is needed: the acceptor, the only other user of clients_, has ended. The pipe is
    // closed after these joins because the sessions still poll it.
    for (const auto& client : clients_) client->thread.join();
    clients_.clear();
    for (int* fd : {&listener_, &stop_[0], &stop_[1]}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
    // Only the socket this board made: another may have taken the name since.
    struct stat st{};
    if (!path_.empty() && lstat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_)
        unlink(path_.c_str());
    path_.clear();
}

bool ControlServer::start(const std::string& path, std::string* why) {
    std::string target = path;
    if (target.empty()) {
        const std::string dir = defaultControlDir(why);
        if (dir.empty() || !ensurePrivateDir(dir, why)) return false;
        // The sockets of boards that were killed stay behind; take them away.
        forEachDefaultSocket(dir, [](const std::string& stale, pid_t pid) {
            if (!processLives(pid)) unlink(stale.c_str());
        });
        target = defaultControlPath(dir, getpid());
    }
    sockaddr_un address{};
    if (target.size() >= sizeof address.sun_path) {
        *why = "the control socket's path is longer than " + std::to_string(sizeof address.sun_path - 1) +
               " bytes: " + target;
        return false;
    }
    struct stat st{};
    if (lstat(target.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            *why = target + " exists and is no socket";
            return false;
        }
        // A socket file alone proves nothing, so a connection is tried. This also covers a
        // leftover with this process's own id, which the sweep above keeps because that process
        // lives.
        if (const int other = connectControl(target); other >= 0) {
            close(other);
            *why = "another board takes commands on " + target;
            return false;
        }
        unlink(target.c_str());  // left behind by a board that was killed
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, target.c_str(), target.size() + 1);
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) return fail(why, "cannot make a control socket");
    // Made with mode 0600 from the start: no moment in which others may connect.
    const mode_t umaskBefore = umask(0177);
    const bool bound = bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    // The umask belongs to the whole process, so it is put back before the result is looked at.
    // While it was set, bind() made the file with 0777 & ~0177 = 0600.
    umask(umaskBefore);
    if (!bound) return fail(why, "cannot make the control socket " + target);
    // Failures after this point leave the open descriptors in the members, for stop() to close.
    path_ = target;
    if (lstat(target.c_str(), &st) != 0) return fail(why, "cannot look at " + target);
    device_ = st.st_dev;
    inode_ = st.st_ino;
    if (listen(listener_, 16) != 0) return fail(why, "cannot listen on " + target);
    if (pipe2(stop_, O_CLOEXEC) != 0) return fail(why, "cannot make a pipe");
    // Comes last, since acceptLoop() uses listener_ and stop_ without a lock and stop() takes a
    // joinable acceptor_ to mean that the pipe exists.
    acceptor_ = std::thread([this] { acceptLoop(); });
    return true;
}

// Frees the slots of sessions that are over. The join is short, as setting ended is the last step
// of serveClient(). An ended session stays in clients_ until the next connection arrives.
void ControlServer::reapEnded() {
    std::lock_guard lock(clientsMutex_);
    for (auto it = clients_.begin(); it != clients_.end();) {
        if ((*it)->ended) {
            (*it)->thread.join();
            it = clients_.erase(it);
        } else {
            ++it;
        }
    }
}

void ControlServer::acceptLoop() {
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Looked at before the listener, so a connection still waiting when the server stops is
        // not taken.
        if (fds[1].revents != 0) return;
        if ((fds[0].revents & POLLIN) == 0) continue;
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // Out of descriptors, say: wait a little instead of spinning on it.
            if (errno != EINTR && errno != ECONNABORTED) usleep(100'000);
            continue;
        }
        // Before the slots are counted, so that ended sessions do not turn a new one away, and
        // before the lock below, which reapEnded() takes itself: holding it already would
        // deadlock.
        reapEnded();
        ucred peer{};
        socklen_t length = sizeof peer;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != geteuid()) {
            sendAll(fd, "error: this board takes commands only from the user who started it\n");
            close(fd);
            continue;
        }
        std::lock_guard lock(clientsMutex_);
        if (clients_.size() >= kMaxClients) {
            sendAll(fd, "error: too many control sessions at once (at most " + std::to_string(kMaxClients) + ")\n");
            close(fd);
            continue;
        }
        auto client = std::make_unique<Client>();
        client->fd = fd;
        // Taken before the move below empties client. The Client itself stays where it is on the
        // heap, even when the vector grows.
        Client* running = client.get();
        client->thread = std::thread([this, running] { serveClient(*running); });
        clients_.push_back(std::move(client));
    }
}

// Waits while the client's buffer is full, for at most the idle limit
// without progress, and not at all once the server stops. False when the
// answer could not go out: the session is over.
bool ControlServer::sendAnswer(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return false;
        pollfd fds[2] = {{fd, POLLOUT, 0}, {stop_[0], POLLIN, 0}};
        // Each wait gets the full limit again, so a slow client that keeps reading is not cut off.
        // 0 means that the limit passed; a broken connection wakes the poll and the next send()
        // reports it.
        const int ready = poll(fds, 2, idleMs_);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || fds[1].revents != 0) return false;
    }
    return true;
}

void ControlServer::serveClient(Client& client) {
    const int fd = client.fd;
    Output out([this, fd](const std::string& text) {
        // A client gone for good reads nothing more: the rest of its
        // commands find the input ended.
        if (!sendAnswer(fd, text)) shutdown(fd, SHUT_RDWR);
        log_.line("ctl: " + text.substr(0, text.size() - 1));  // without the line end Output added
    });
    Session session{board_, frames_, stopper_, quit_};
    if (runConsole(fd, stop_[0], session, out, idleMs_) == ConsoleEnd::Idle) {
        char limit[32];
        // 60000 ms prints as "60 s" and 1500 ms as "1.5 s".
        std::snprintf(limit, sizeof limit, "%g s", idleMs_ / 1000.0);
        out.line(std::string("error: no command for ") + limit + ": session ended");
    }
    close(fd);
    client.ended = true;
}

// With an empty path and no directory to use, *report reads "no control socket: " and the reason,
// and the result is still true. The same failure for a given path reports the bare reason and
// returns false.
bool startControl(ControlServer& server, const std::string& path, std::string* report) {
    std::string why;
    if (server.start(path, &why)) {
        *report = "control socket " + server.path() + " (\"korvane-sim ctl\" sends it commands)";
        return true;
    }
    *report = path.empty() ? "no control socket: " + why : why;
    return path.empty();
}

}  // namespace korvane::sim::tool
