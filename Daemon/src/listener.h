// The daemon's Unix socket: the one systemd handed over (socket activation),
// or one it makes itself at a path, mode 0660, group dialout (the people who
// may open the line itself).
#pragma once

#include <string>
#include <sys/types.h>

namespace korvane::daemon {

class Listener {
public:
    ~Listener();

    // Takes the socket systemd passed, if it passed one; else binds path.
    // False with a one-line reason in *error.
    bool open(const std::string& path, std::string* error);

    int fd() const { return fd_; }
    bool activated() const { return activated_; }
    // The group whose members may connect (besides root and the daemon's user).
    gid_t group() const { return group_; }

private:
    int fd_ = -1;
    bool activated_ = false;
    std::string boundPath_;  // removed again at the end; empty when activated
    gid_t group_ = 0;
};

// Who is at the other end of a connected client socket.
struct Peer {
    pid_t pid = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    char program[32] = {};
};

bool peerOf(int fd, Peer* peer);

// Root, the daemon's own user, and members of group (primary or
// supplementary) may use the line.
bool peerAllowed(int fd, const Peer& peer, gid_t group);

}  // namespace korvane::daemon
