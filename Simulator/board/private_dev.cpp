#include "board/private_dev.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace korvane::sim {
namespace {

bool g_active = false;

// Sets *why to "<what>: <reason of errno>" and returns false.
bool refuse(std::string* why, const std::string& what, int err) {
    if (why != nullptr) *why = what + ": " + std::strerror(err);
    return false;
}

bool refuse(std::string* why, const std::string& what) { return refuse(why, what, errno); }

bool writeFile(const std::string& path, const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const int err = errno;
    close(fd);
    errno = err;
    return ok;
}

int threadCount() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Threads:", 0) == 0) return std::atoi(line.c_str() + 8);
    }
    return 0;
}

// mountinfo escapes blanks, tabs, newlines and backslashes as \ooo.
std::string unescapeMountPath(const std::string& field) {
    const auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
            octal(field[i + 3])) {
            out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// Mount points strictly below /dev, as paths relative to /dev, outermost only
// (a recursive bind of those carries the ones nested inside them along).
std::vector<std::string> devSubmounts() {
    std::vector<std::string> all;
    std::ifstream info("/proc/self/mountinfo");
    std::string line;
    while (std::getline(info, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, mountPoint;
        if (!(fields >> id >> parent >> device >> root >> mountPoint)) continue;
        const std::string path = unescapeMountPath(mountPoint);
        if (path.rfind("/dev/", 0) == 0 && path.size() > 5) all.push_back(path.substr(5));
    }
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    std::vector<std::string> outermost;
    for (const std::string& path : all) {
        const bool nested = std::any_of(outermost.begin(), outermost.end(), [&](const std::string& outer) {
            return path.size() > outer.size() && path.compare(0, outer.size(), outer) == 0 &&
                   path[outer.size()] == '/';
        });
        if (!nested) outermost.push_back(path);
    }
    return outermost;
}

bool bindInto(const std::string& source, const std::string& target, std::string* why) {
    if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
        return refuse(why, "cannot bind " + source + " into the private /dev");
    return true;
}

// As root: an overlay whose lower layer is the host's /dev, with the host's
// submounts bound back onto their places (an overlay shows only the lower
// file system itself, not what is mounted on it).
bool buildOverlay(const std::string& staging, const std::string& newDev, std::string* why) {
    const std::string upper = staging + "/upper";
    const std::string work = staging + "/work";
    struct stat dev{};
    if (stat("/dev", &dev) != 0) return refuse(why, "cannot stat /dev");
    if (mkdir(upper.c_str(), dev.st_mode & 07777) != 0 || mkdir(work.c_str(), 0700) != 0)
        return refuse(why, "cannot create the overlay layers");
    // The overlay's root takes the upper directory's owner and mode.
    if (chown(upper.c_str(), dev.st_uid, dev.st_gid) != 0 || chmod(upper.c_str(), dev.st_mode & 07777) != 0)
        return refuse(why, "cannot give the overlay the owner and mode of /dev");
    const std::string options = "lowerdir=/dev,upperdir=" + upper + ",workdir=" + work;
    if (mount("overlay", newDev.c_str(), "overlay", 0, options.c_str()) != 0)
        return refuse(why, "cannot mount an overlay over /dev");
    for (const std::string& sub : devSubmounts()) {
        if (!bindInto("/dev/" + sub, newDev + "/" + sub, why)) return false;
    }
    return true;
}

// Where no overlay is allowed: a tmpfs with each host entry bound onto a placeholder
// of its kind (bind mounts keep the host's file system, so device nodes still
// open), and a pseudo-terminal instance of this namespace's own.
bool buildBindTree(const std::string& newDev, std::string* why) {
    struct stat dev{};
    if (stat("/dev", &dev) != 0) return refuse(why, "cannot stat /dev");
    char mode[32];
    std::snprintf(mode, sizeof mode, "mode=%04o", static_cast<unsigned>(dev.st_mode & 07777));
    if (mount("none", newDev.c_str(), "tmpfs", MS_NOSUID, mode) != 0)
        return refuse(why, "cannot mount a tmpfs for the private /dev");

    DIR* dir = opendir("/dev");
    if (dir == nullptr) return refuse(why, "cannot list /dev");
    bool ok = true;
    while (ok) {
        errno = 0;
        const dirent* entry = readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) ok = refuse(why, "cannot list /dev");
            break;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string source = "/dev/" + name;
        const std::string target = newDev + "/" + name;
        struct stat st{};
        if (lstat(source.c_str(), &st) != 0) continue;  // vanished meanwhile
        if (name == "ptmx") {
            if (symlink("pts/ptmx", target.c_str()) != 0) ok = refuse(why, "cannot link /dev/ptmx");
        } else if (name == "pts" && S_ISDIR(st.st_mode)) {
            if (mkdir(target.c_str(), 0755) != 0 ||
                mount("devpts", target.c_str(), "devpts", MS_NOSUID | MS_NOEXEC,
                      "newinstance,ptmxmode=0666,mode=0620") != 0)
                ok = refuse(why, "cannot mount a pseudo-terminal instance on /dev/pts");
        } else if (S_ISLNK(st.st_mode)) {
            std::vector<char> link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
            const ssize_t n = readlink(source.c_str(), link.data(), link.size() - 1);
            if (n < 0) continue;
            if (symlink(std::string(link.data(), static_cast<size_t>(n)).c_str(), target.c_str()) != 0)
                ok = refuse(why, "cannot copy the link " + source);
        } else if (S_ISDIR(st.st_mode)) {
            if (mkdir(target.c_str(), st.st_mode & 07777) != 0)
                ok = refuse(why, "cannot create " + target);
            else
                ok = bindInto(source, target, why);
        } else {
            const int fd = open(target.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
            if (fd < 0) {
                ok = refuse(why, "cannot create " + target);
            } else {
                close(fd);
                ok = bindInto(source, target, why);
            }
        }
    }
    closedir(dir);
    return ok;
}

// The overlay where the kernel allows it, else the bind tree. Root inside a
// container's user namespace passes the plain unshare but meets the same
// refusal of the overlay as an ordinary user, so it falls back too.
bool buildDev(bool userNamespace, const std::string& staging, const std::string& newDev, std::string* why) {
    if (userNamespace) return buildBindTree(newDev, why);
    std::string overlayWhy;
    if (buildOverlay(staging, newDev, &overlayWhy)) return true;
    // Start again on an empty directory (the overlay may be half mounted).
    umount2(newDev.c_str(), MNT_DETACH);
    std::string treeWhy;
    if (buildBindTree(newDev, &treeWhy)) return true;
    if (why != nullptr) *why = overlayWhy + "; " + treeWhy;
    return false;
}

// The private mount namespace: plainly as root, else through a user
// namespace. Writes to *userNamespace which of the two it is.
bool unshareMounts(bool* userNamespace, std::string* why) {
    if (unshare(CLONE_NEWNS) == 0) {
        *userNamespace = false;
        return true;
    }
    const int plainErr = errno;
    if (plainErr == EINVAL && threadCount() > 1)
        return refuse(why, "cannot enter a private mount namespace with more than one thread running", EINVAL);
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
        const int userErr = errno;
        if (why != nullptr)
            *why = std::string("the kernel refuses a private mount namespace (") + std::strerror(plainErr) +
                   ") and an unprivileged user namespace (" + std::strerror(userErr) + ")";
        return false;
    }
    *userNamespace = true;
    // setgroups must be denied before an unprivileged process may write gid_map.
    if (!writeFile("/proc/self/setgroups", "deny"))
        return refuse(why, "cannot deny setgroups in the user namespace");
    if (!writeFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1"))
        return refuse(why, "cannot map the user id into the user namespace");
    if (!writeFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1"))
        return refuse(why, "cannot map the group id into the user namespace");
    return true;
}

bool plainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// The host's korvaned socket directory, /run/korvane, gets an empty tmpfs
// of this namespace over it: a library here that looks for the daemon finds
// none (or the one korvane-sim run --daemon starts here), never the host's
// board.
bool hideBoardDaemon(std::string* why) {
    struct stat st{};
    if (stat(kBoardDaemonDirectory, &st) != 0) return true;  // no daemon's directory to hide
    if (mount("none", kBoardDaemonDirectory, "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0755") != 0)
        return refuse(why, std::string("cannot hide the board daemon's ") + kBoardDaemonDirectory);
    return true;
}

}  // namespace

bool enterPrivateDev(std::string* why) {
    if (g_active) return true;
    bool userNamespace = false;
    if (!unshareMounts(&userNamespace, why)) return false;
    // Nothing mounted from here on may reach the host's mount table.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return refuse(why, "cannot make the mounts private");

    // The new /dev is assembled aside and moved onto /dev in one step, so a
    // failure half-way leaves the host's /dev in view, not a half-built one.
    char stagingTemplate[] = "/tmp/korvane-dev-XXXXXX";
    if (mkdtemp(stagingTemplate) == nullptr) return refuse(why, "cannot create a staging directory in /tmp");
    const std::string staging = stagingTemplate;
    const std::string newDev = staging + "/dev";
    bool ok = mount("none", staging.c_str(), "tmpfs", MS_NOSUID, "mode=0700") == 0;
    if (!ok) {
        refuse(why, "cannot mount a tmpfs on " + staging);
    } else {
        ok = mkdir(newDev.c_str(), 0755) == 0 || refuse(why, "cannot create " + newDev);
        ok = ok && buildDev(userNamespace, staging, newDev, why);
        ok = ok && (mount(newDev.c_str(), "/dev", nullptr, MS_MOVE, nullptr) == 0 ||
                    refuse(why, "cannot move the private /dev into place"));
        // The overlay keeps its own references to its layers; the staging
        // mount itself is no longer needed (and after a failure it takes the
        // half-built tree with it).
        umount2(staging.c_str(), MNT_DETACH);
    }
    rmdir(staging.c_str());
    ok = ok && hideBoardDaemon(why);
    g_active = ok;
    return ok;
}

bool privateDevActive() { return g_active; }

bool privateDevLink(const std::string& name, const std::string& target, std::string* why) {
    if (!g_active || !plainName(name)) {
        if (why != nullptr)
            *why = !g_active ? "no private /dev is active" : "not a plain file name: \"" + name + "\"";
        return false;
    }
    const std::string path = "/dev/" + name;
    // A link made aside and renamed over the old entry replaces it in one step.
    const std::string temporary = "/dev/." + name + ".new" + std::to_string(getpid());
    unlink(temporary.c_str());
    if (symlink(target.c_str(), temporary.c_str()) != 0) return refuse(why, "cannot create a link in /dev");
    if (rename(temporary.c_str(), path.c_str()) != 0) {
        // An entry bound in from the host is a mount point; take it away first.
        if (errno == EBUSY && umount2(path.c_str(), MNT_DETACH) == 0 && rename(temporary.c_str(), path.c_str()) == 0)
            return true;
        const int err = errno;
        unlink(temporary.c_str());
        return refuse(why, "cannot place the link " + path, err);
    }
    return true;
}

bool privateDevRemove(const std::string& name) {
    if (!g_active || !plainName(name)) return false;
    const std::string path = "/dev/" + name;
    if (unlink(path.c_str()) == 0 || errno == ENOENT) return true;
    if (errno == EBUSY && umount2(path.c_str(), MNT_DETACH) == 0) return unlink(path.c_str()) == 0 || errno == ENOENT;
    return false;
}

}  // namespace korvane::sim
