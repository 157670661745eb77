// korvane-sim ctl: the console of a running board, from another terminal.
//
// With a command on the command line it sends that one line and prints the
// board's answer. Without one it passes standard input to the board line by
// line and the answers back as they come, so that a terminal works like the
// board's own console (and a pipe like a script).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "tool/control_socket.h"
#include "tool/modes.h"

namespace korvane::sim::tool {

namespace {

// Counts the board's "error: " lines in what it answers, which may come in
// any pieces.
class AnswerReader {
public:
    void take(const char* bytes, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            if (bytes[i] == '\n') {
                finishLine();
            } else if (line_.size() < kPrefix.size()) {
                line_ += bytes[i];
            }
        }
        received_ = received_ || count > 0;
    }
    void finishLine() {
        if (line_ == kPrefix) ++errors_;
        line_.clear();
    }
    bool refused() const { return errors_ > 0; }
    bool received() const { return received_; }

private:
    static inline const std::string kPrefix = "error: ";
    std::string line_;  // the start of the current line, up to the prefix's length
    unsigned errors_ = 0;
    bool received_ = false;
};

bool writeAll(int fd, const char* bytes, size_t count) {
    while (count > 0) {
        const ssize_t n = write(fd, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

// The socket of the one board of this user that runs; "" with a message.
std::string findBoard() {
    std::string why;
    const std::string dir = defaultControlDir(&why);
    if (dir.empty()) {
        std::fprintf(stderr, "korvane-sim: no board to find: %s; give --control PATH\n", why.c_str());
        return "";
    }
    const std::vector<std::string> live = liveControlSockets(dir);
    if (live.empty()) {
        std::fprintf(stderr, "korvane-sim: no board of this user is running (no control socket in %s)\n",
                     dir.c_str());
        return "";
    }
    if (live.size() > 1) {
        std::string list;
        for (const std::string& path : live) list += "\n  " + path;
        std::fprintf(stderr, "korvane-sim: %zu boards are running; name one with --control PATH:%s\n", live.size(),
                     list.c_str());
        return "";
    }
    return live[0];
}

// Sends line, then copies the answer to standard output until the board
// closes the session. A board that turns the caller away may have closed
// it before the line went out: what it said is read all the same.
int sendOne(int board, const std::string& line) {
    const std::string text = line + "\n";
    if (send(board, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size()))
        shutdown(board, SHUT_WR);
    AnswerReader answer;
    char buffer[4096];
    for (ssize_t n; (n = read(board, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || !writeAll(STDOUT_FILENO, buffer, static_cast<size_t>(n))) break;
        answer.take(buffer, static_cast<size_t>(n));
    }
    const size_t first = line.find_first_not_of(" \t");
    const bool blank = first == std::string::npos || line[first] == '#';
    if (!answer.received() && !blank) {
        std::fprintf(stderr, "korvane-sim: the board ended the session without an answer\n");
        return kNoBoard;
    }
    return answer.refused() ? kCommandRefused : 0;
}

// Passes standard input to the board and its answers to standard output,
// until the board has answered everything (or stops). The socket does not
// block: the answers are read while the commands go out, so that neither
// side waits for ever on the other's full buffer, whatever the input's
// length. Input is read only once the last piece has gone out, so a board
// that takes commands slowly holds it back instead of filling memory.
int relay(int board, const std::string& path) {
    if (isatty(STDIN_FILENO))
        std::fprintf(stderr, "korvane-sim: the board at %s takes commands (\"help\" lists them; Ctrl-D ends)\n",
                     path.c_str());
    fcntl(board, F_SETFL, fcntl(board, F_GETFL) | O_NONBLOCK);
    AnswerReader answer;
    bool inputOpen = true;
    std::string toBoard;  // read from standard input, not yet sent
    size_t sent = 0;
    char buffer[4096];
    for (;;) {
        const bool sending = sent < toBoard.size();
        pollfd fds[2] = {{board, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0},
                         {inputOpen && !sending ? STDIN_FILENO : -1, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents != 0) {
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n > 0) {
                toBoard.assign(buffer, static_cast<size_t>(n));
                sent = 0;
            } else {
                // At the end of the input the board answers what it has and
                // ends the session.
                shutdown(board, SHUT_WR);
                inputOpen = false;
            }
        }
        if (sending && (fds[0].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            const ssize_t n = send(board, toBoard.data() + sent, toBoard.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<size_t>(n);
            } else if (errno != EINTR && errno != EAGAIN) {
                // The board ended the session; what it said is still read.
                toBoard.clear();
                sent = 0;
                shutdown(board, SHUT_WR);
                inputOpen = false;
            }
        }
        if ((fds[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
            const ssize_t n = read(board, buffer, sizeof buffer);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) break;
            if (!writeAll(STDOUT_FILENO, buffer, static_cast<size_t>(n))) break;
            answer.take(buffer, static_cast<size_t>(n));
        }
    }
    if (inputOpen) std::fprintf(stderr, "korvane-sim: the board ended the session\n");
    return answer.refused() ? kCommandRefused : 0;
}

}  // namespace

int controlBoard(const Options& options) {
    // Unlike the board, ctl is an ordinary command: Ctrl-C ends it at once.
    sigset_t stops;
    sigemptyset(&stops);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, s);
    pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);

    std::string line;
    for (const std::string& word : options.command) {
        if (word.find('\n') != std::string::npos) {
            std::fprintf(stderr, "korvane-sim: a control command is one line\n");
            return kUsageError;
        }
        if (!line.empty()) line += ' ';
        line += word;
    }
    const std::string path = options.control.empty() ? findBoard() : options.control;
    if (path.empty()) return kNoBoard;
    const int board = connectControl(path);
    if (board < 0) {
        std::fprintf(stderr, "korvane-sim: cannot reach a board at %s: %s\n", path.c_str(), std::strerror(errno));
        return kNoBoard;
    }
    // Commands go to a board of this user's (or root's) only: another user
    // may have put a program of theirs where the commands were meant to go.
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(board, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
        (peer.uid != geteuid() && peer.uid != 0)) {
        std::fprintf(stderr, "korvane-sim: %s is served by a program of another user (uid %u): nothing sent\n",
                     path.c_str(), static_cast<unsigned>(peer.uid));
        close(board);
        return kNoBoard;
    }
    const int status = options.command.empty() ? relay(board, path) : sendOne(board, line);
    close(board);
    return status;
}

}  // namespace korvane::sim::tool
