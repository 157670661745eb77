// The control socket: a running board takes the console's commands from
// `korvane-sim ctl` on a Unix socket, one connection a session, with the
// same answers and error lines as its own console.
//
// A session that sends no command for a minute, or does not take its
// answers for as long, is ended, so that forgotten ones do not hold every
// slot. A session whose client reads its answers slowly is slowed down with
// it: the board reads the next commands only once the answers have gone.
//
// Only the user who started the board may use it: the socket is made with
// mode 0600, its default directory with mode 0700, and a peer of another
// user is turned away even where file modes would let it in.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tool/output.h"
#include "tool/session.h"

namespace korvane::sim::tool {

// The directory of the default sockets: $XDG_RUNTIME_DIR/korvane-sim when
// $XDG_RUNTIME_DIR is a directory of this user's, else /run/korvane-sim for
// root. "" with *why when this user has none.
std::string defaultControlDir(std::string* why);

// The default socket of the board whose process id is pid.
std::string defaultControlPath(const std::string& dir, pid_t pid);

// The boards of this user that run now, by their default sockets in dir.
std::vector<std::string> liveControlSockets(const std::string& dir);

// A connection to the socket at path, or -1 with errno.
int connectControl(const std::string& path);

class ControlServer {
public:
    static constexpr std::chrono::milliseconds kIdleLimit{60'000};

    // Sessions get the board, the log and the stopper of the simulator, and
    // quit as their `quit`. Each answer also goes to log, after "ctl: ".
    // idleLimit: how long a session may be silent or leave its answers
    // untaken.
    ControlServer(Board& board, FrameLog& frames, Stopper& stopper, Output& log, std::function<void()> quit,
                  std::chrono::milliseconds idleLimit = kIdleLimit);
    // Ends every session and removes the socket.
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Makes the socket at path (empty: the default one, its directory made
    // if need be) and starts taking connections. False, with one line in
    // *why, when the socket cannot be made or another board serves on path.
    bool start(const std::string& path, std::string* why);
    const std::string& path() const { return path_; }
    // Ends every session (a command running in one finishes first) and
    // removes the socket. Idempotent.
    void stop();

private:
    struct Client;

    void acceptLoop();
    void serveClient(Client& client);
    void reapEnded();
    bool sendAnswer(int fd, const std::string& text);

    Board& board_;
    FrameLog& frames_;
    Stopper& stopper_;
    Output& log_;
    std::function<void()> quit_;
    const int idleMs_;

    std::string path_;
    dev_t device_ = 0;  // the socket file's identity, so that only ours is removed
    ino_t inode_ = 0;
    int listener_ = -1;
    int stop_[2] = {-1, -1};  // written once, never drained: wakes every thread for good
    std::thread acceptor_;
    std::mutex clientsMutex_;
    std::vector<std::unique_ptr<Client>> clients_;
};

// Starts server on path (empty: the default socket) and puts the line that
// tells so in *report. False only when a path that was given cannot be
// used; without one, a board whose user has no runtime directory runs on
// without a socket, and *report says why.
bool startControl(ControlServer& server, const std::string& path, std::string* report);

}  // namespace korvane::sim::tool
