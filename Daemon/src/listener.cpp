/*
 * Obtains the daemon's listening Unix socket and decides which connecting processes may use it. A
 * socket handed over by systemd is taken as it is; otherwise one is bound at the given path, after
 * a leftover socket file there has been removed. Both ways settle group_, the group whose members
 * may connect. For a connected client, peerOf reads the kernel's credentials first, and
 * peerAllowed then weighs them against a group.
 */
#include "listener.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

namespace korvane::daemon {

namespace {

constexpr const char* kGroup = "dialout";
constexpr int kBacklog = 64;

std::string errorText(const std::string& what, const std::string& path, int err) {
    return std::string(what) + " " + path + ": " + std::strerror(err);
}

bool makeAddress(const std::string& path, sockaddr_un* address) {
    // The path must leave room for its terminating zero, which the clearing below supplies: with
    // Linux's 108-byte sun_path, 107 characters fit and 108 are refused.
    if (path.empty() || path.size() >= sizeof address->sun_path) return false;
    *address = {};
    address->sun_family = AF_UNIX;
    std::memcpy(address->sun_path, path.c_str(), path.size());
    return true;
}

// A socket file left by a daemon that did not end cleanly answers nobody;
// one where another daemon listens answers.
bool somebodyListens(const sockaddr_un& address) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool answered = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return answered;
}

// The directory of the socket, as /run/korvane is made for the service by
// systemd (RuntimeDirectory=) when it is not there.
void makeParent(const std::string& path) {
    const size_t slash = path.rfind('/');
    // A bare file name or a path directly under the root has no directory to make. Only the last
    // level is made, and a failure shows up later, in bind.
    if (slash == std::string::npos || slash == 0) return;
    mkdir(path.substr(0, slash).c_str(), 0755);
}

}  // namespace

Listener::~Listener() {
    if (fd_ >= 0) close(fd_);
    // boundPath_ stays empty for a socket from systemd, so that socket's file is left in place.
    if (!boundPath_.empty()) unlink(boundPath_.c_str());
}

bool Listener::open(const std::string& path, std::string* error) {
    const struct group* dialout = getgrnam(kGroup);
    group_ = dialout != nullptr ? dialout->gr_gid : getegid();

    // The argument 1 clears systemd's variables from the environment, so child processes do not
    // take the sockets for theirs. With none passed, the daemon binds its own below.
    const int passed = sd_listen_fds(1);
    if (passed > 1) {
        *error = "systemd passed " + std::to_string(passed) + " sockets; korvaned takes one";
        return false;
    }
    if (passed == 1) {
        if (sd_is_socket_unix(SD_LISTEN_FDS_START, SOCK_STREAM, 1, nullptr, 0) <= 0) {
            *error = "the socket systemd passed is no listening Unix stream socket";
            return false;
        }
        fd_ = SD_LISTEN_FDS_START;
        activated_ = true;
        // Whoever may connect is settled by the socket unit's mode and group.
        sockaddr_un address{};
        socklen_t length = sizeof address;
        struct stat st{};
        // An unnamed or abstract socket has a zero first byte and no file to ask, so the group
        // chosen above stays.
        if (getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0 && address.sun_path[0] != '\0' &&
            stat(address.sun_path, &st) == 0)
            group_ = st.st_gid;
        fcntl(fd_, F_SETFD, FD_CLOEXEC);
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
        return true;
    }

    sockaddr_un address{};
    if (!makeAddress(path, &address)) {
        *error = "the socket path must have 1 to " + std::to_string(sizeof address.sun_path - 1) +
                 " characters: " + path;
        return false;
    }
    makeParent(path);
    struct stat st{};
    // lstat does not follow a symbolic link, so a link at this path is refused rather than its
    // target examined.
    if (lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            *error = path + " exists and is no socket";
            return false;
        }
        if (somebodyListens(address)) {
            *error = "another daemon listens on " + path;
            return false;
        }
        unlink(path.c_str());
    }
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) {
        *error = errorText("cannot make the socket", path, errno);
        return false;
    }
    // Made with no access at all, then opened to the group: nobody else can
    // connect in between.
    const mode_t previous = umask(0777);
    const int bound = bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int bindError = errno;
    umask(previous);
    if (bound != 0) {
        *error = errorText("cannot bind", path, bindError);
        return false;
    }
    // Set only once bind has made the file; from here the destructor removes it even when a later
    // step fails.
    boundPath_ = path;
    // Without root, a failed change of group is tolerated and the file keeps the group it was made
    // with. The uid of -1 leaves the owner alone.
    if (chown(path.c_str(), static_cast<uid_t>(-1), group_) != 0 && geteuid() == 0) {
        *error = errorText("cannot give the group " + std::string(kGroup) + " to", path, errno);
        return false;
    }
    if (chmod(path.c_str(), 0660) != 0) {
        *error = errorText("cannot set the mode of", path, errno);
        return false;
    }
    // Connections are refused until this call, so group and mode are already in place for the
    // first client.
    if (listen(fd_, kBacklog) != 0) {
        *error = errorText("cannot listen on", path, errno);
        return false;
    }
    return true;
}

bool peerOf(int fd, Peer* peer) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
    peer->pid = credentials.pid;
    peer->uid = credentials.uid;
    peer->gid = credentials.gid;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/comm", static_cast<int>(credentials.pid));
    // The name stays "?" when the process has already gone or its name cannot be read; that is no
    // failure.
    std::snprintf(peer->program, sizeof peer->program, "?");
    if (FILE* comm = std::fopen(path, "re")) {
        if (std::fgets(peer->program, sizeof peer->program, comm) != nullptr)
            peer->program[std::strcspn(peer->program, "\n")] = '\0';
        std::fclose(comm);
    }
    return true;
}

bool peerAllowed(int fd, const Peer& peer, gid_t group) {
    if (peer.uid == 0 || peer.uid == geteuid() || peer.gid == group) return true;
    gid_t groups[256];
    socklen_t length = sizeof groups;
    // The kernel sets length to the bytes it filled in: three groups of 4 bytes give 12, so three
    // are compared. A peer with more than 256 groups makes the call fail and is refused.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups, &length) != 0) return false;
    for (size_t i = 0; i < length / sizeof(gid_t); ++i)
        if (groups[i] == group) return true;
    return false;
}

}  // namespace korvane::daemon
