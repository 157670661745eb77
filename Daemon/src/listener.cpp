#include "listener.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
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

std::string parentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The directory of the socket, as /run/korvane is made for the service by
// systemd (RuntimeDirectory=) when it is not there.
void makeParent(const std::string& path) {
    const std::string parent = parentOf(path);
    if (parent != "/" && parent != ".") mkdir(parent.c_str(), 0755);
}

std::string octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Whether others could put something else at the socket's path: the
// directory, and every directory above it, must be root's or the daemon's
// user's, and writable by nobody else (above it, a sticky directory such as
// /tmp is fine: nobody else may rename or remove what is ours in it).
// directory is a resolved path (no symlink, no "..").
bool trustedDirectory(const std::string& directory, const std::string& socketPath, std::string* error) {
    std::string at = directory;
    for (bool leaf = true;; leaf = false) {
        struct stat st{};
        if (lstat(at.c_str(), &st) != 0) {
            *error = errorText("cannot check the socket's directory", at, errno);
            return false;
        }
        const char* wrong = nullptr;
        if (!S_ISDIR(st.st_mode))
            wrong = "is no directory";
        else if (st.st_uid != 0 && st.st_uid != geteuid())
            wrong = "belongs to another user";
        else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (leaf || (st.st_mode & S_ISVTX) == 0))
            wrong = "may be written by others";
        if (wrong != nullptr) {
            *error = "refusing the socket " + socketPath + ": " + at + " " + wrong + " (uid " +
                     std::to_string(st.st_uid) + ", mode " + octal(st.st_mode) +
                     "); the directories on its path must belong to root or the daemon's user and be "
                     "writable by nobody else";
            return false;
        }
        if (at == "/") return true;
        at = parentOf(at);
    }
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
        if (getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0 && address.sun_path[0] != '\0' &&
            stat(address.sun_path, &st) == 0)
            group_ = st.st_gid;
        fcntl(fd_, F_SETFD, FD_CLOEXEC);
        fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
        return true;
    }

    if (path.empty() || path.back() == '/') {
        *error = "the socket path names no file: " + path;
        return false;
    }
    makeParent(path);
    // Everything below goes by the directory's resolved path, which only
    // root and the daemon's user may change: no symlink on the way is
    // followed after it was checked.
    char resolved[PATH_MAX];
    if (realpath(parentOf(path).c_str(), resolved) == nullptr) {
        *error = errorText("cannot find the socket's directory", parentOf(path), errno);
        return false;
    }
    if (!trustedDirectory(resolved, path, error)) return false;
    const std::string name = path.substr(path.rfind('/') + 1);
    const std::string bindPath = std::string(resolved) + (std::string(resolved) == "/" ? "" : "/") + name;
    sockaddr_un address{};
    if (!makeAddress(bindPath, &address)) {
        *error = "the socket path must have 1 to " + std::to_string(sizeof address.sun_path - 1) +
                 " characters: " + bindPath;
        return false;
    }
    struct stat st{};
    if (lstat(bindPath.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            *error = path + " exists and is no socket";
            return false;
        }
        if (somebodyListens(address)) {
            *error = "another daemon listens on " + path;
            return false;
        }
        unlink(bindPath.c_str());
    }
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) {
        *error = errorText("cannot make the socket", path, errno);
        return false;
    }
    // Made with its mode, 0660, by bind itself; then given the group, the
    // socket and never what a symlink in its place would name. Nobody can
    // connect before listen().
    const mode_t previous = umask(0117);
    const int bound = bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int bindError = errno;
    umask(previous);
    if (bound != 0) {
        *error = errorText("cannot bind", path, bindError);
        return false;
    }
    boundPath_ = bindPath;
    if (fchownat(AT_FDCWD, bindPath.c_str(), static_cast<uid_t>(-1), group_, AT_SYMLINK_NOFOLLOW) != 0 &&
        geteuid() == 0) {
        *error = errorText("cannot give the group " + std::string(kGroup) + " to", path, errno);
        return false;
    }
    if (lstat(bindPath.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != geteuid()) {
        *error = path + " was replaced while it was set up";
        return false;
    }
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
