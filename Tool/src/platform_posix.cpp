#include "platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#ifdef KORVANE_TOOL_HAVE_SD_BUS
#include <systemd/sd-bus.h>
#include <systemd/sd-daemon.h>
#endif

#include "Korvane.h"
#include "result_text.h"

namespace korvane::tool::platform {

namespace {

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

namespace {
bool g_traceToStderr = false;
int g_connectError = 0;  // errno of the last Connect that got no line
}  // namespace

std::FILE* takeStandardOutput(bool traceToStderr) {
    g_traceToStderr = traceToStderr;
    std::fflush(stdout);
    const int own = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (own < 0) return nullptr;
    const int target = traceToStderr ? STDERR_FILENO : open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (target < 0 || dup2(target, STDOUT_FILENO) < 0) {
        close(own);
        return nullptr;
    }
    if (target != STDERR_FILENO) close(target);
    return fdopen(own, "w");
}

// While connected the trace goes where KORVANE_TRACE says: with --trace
// standard error; else where the user's own KORVANE_TRACE sends it (a
// file, a descriptor), or nowhere when that is unset or standard output.
// Before any Connect the library writes to standard output itself, which
// takeStandardOutput pointed away from the tool's output for that.
int connectLibrary() {
    const char* asked = std::getenv("KORVANE_TRACE");
    if (g_traceToStderr) {
        setenv("KORVANE_TRACE", "stderr", 1);
    } else if (asked == nullptr || std::strcmp(asked, "stdout") == 0) {
        setenv("KORVANE_TRACE", "off", 1);
    }
    const int result = Connect();
    // A Connect that got no line leaves the system's reason in errno.
    g_connectError = result == KORVANE_NOT_CONNECTED ? errno : 0;
    return result;
}

namespace {

constexpr const char* kMachineSocket = "/run/korvane/board.sock";

bool isSocket(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// Where Connect went, by the rule the library documents: the device or
// socket KORVANE_PORT names, else korvaned's socket when it is there, else
// COM6's device; a socket is korvaned's. The exports cannot say which, and
// the rule is the library's promise to its users, so it is read here again.
struct Route {
    std::string path;
    bool daemon = false;
};

Route boardRoute() {
    const char* named = std::getenv("KORVANE_PORT");
    const std::string path = named != nullptr ? named : isSocket(kMachineSocket) ? kMachineSocket : "/dev/ttyS5";
    return {path, isSocket(path)};
}

}  // namespace

std::string daemonSocket() {
    const Route route = boardRoute();
    return route.daemon ? route.path : std::string();
}

namespace {

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The processes with a lock on the file: a line of /proc/locks is
// "1: FLOCK  ADVISORY  WRITE 812 08:02:1234 0 EOF" (major and minor of the
// file system in hexadecimal, then the inode); waiters' lines have "->".
std::vector<long> lockHolders(const struct stat& file) {
    char id[64];
    std::snprintf(id, sizeof id, "%02x:%02x:%llu", major(file.st_dev), minor(file.st_dev),
                  static_cast<unsigned long long>(file.st_ino));
    std::vector<long> pids;
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream words(line);
        std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
        if (w.size() < 6 || w[1] == "->" || w[5] != id) continue;
        pids.push_back(std::atol(w[4].c_str()));
    }
    return pids;
}

// The processes with a descriptor of the file open, as far as this user
// may look (another user's descriptors are hidden).
std::vector<long> openers(const struct stat& file) {
    std::vector<long> pids;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return pids;
    while (const dirent* entry = readdir(proc)) {
        const long pid = std::atol(entry->d_name);
        if (pid <= 0 || pid == getpid()) continue;
        const std::string fdDir = std::string("/proc/") + entry->d_name + "/fd";
        DIR* fds = opendir(fdDir.c_str());
        if (fds == nullptr) continue;
        while (const dirent* fd = readdir(fds)) {
            struct stat target {};
            if (fd->d_name[0] != '.' && stat((fdDir + "/" + fd->d_name).c_str(), &target) == 0 &&
                sameFile(target, file)) {
                pids.push_back(pid);
                break;
            }
        }
        closedir(fds);
    }
    closedir(proc);
    return pids;
}

std::string processName(long pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name.empty() ? "?" : name;
}

}  // namespace

// True when /proc shows this process's own PID namespace: in a container or
// build root with another's /proc, its process numbers mean nothing here.
bool procIsOurs() {
    char self[32] = {};
    const ssize_t n = readlink("/proc/self", self, sizeof self - 1);
    return n > 0 && std::string(self, static_cast<size_t>(n)) == std::to_string(getpid());
}

namespace {

// The processes that keep the port: "PID 812 (korvane)", or "another
// program" when they cannot be named.
std::string holdersOf(const std::string& path) {
    struct stat port {};
    if (stat(path.c_str(), &port) != 0 || !procIsOurs()) return "another program";
    // The lock's holder is the one that keeps the port; only where nobody
    // holds the lock (a program that does not lock) do the openers tell.
    // Naming every opener beside the lock's holder would name the far end
    // too where it holds the line open (a simulated board does).
    std::vector<long> pids = lockHolders(port);
    if (pids.empty()) pids = openers(port);
    std::string holders;
    for (const long pid : pids) {
        holders += (holders.empty() ? "PID " : ", PID ") + std::to_string(pid) + " (" + processName(pid) + ")";
    }
    return holders.empty() ? std::string("another program") : holders;
}

}  // namespace

std::string whyNoPort() {
    const int error = g_connectError;
    if (error == 0) return "";
    const Route route = boardRoute();
    const std::string reason = std::strerror(error);
    if (route.daemon) return openFailureSentence("daemon", error, route.path, reason);
    if (error == EBUSY) return "the port is in use by " + holdersOf(route.path);
    const std::string hint = openFailureSentence("port", error, route.path, reason);
    return "cannot open " + route.path + ": " + reason + (hint.empty() ? "" : "; " + hint);
}

void holdStopSignals() {
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool waitForStop(int timeoutMs) {
    const sigset_t set = stopSignals();
    const timespec timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
    return sigtimedwait(&set, nullptr, &timeout) > 0;
}

std::tm localTime(std::time_t seconds) {
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
}

long utcOffsetMinutes(const std::tm& local, std::time_t) { return local.tm_gmtoff / 60; }

namespace {

bool writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// The new file is PATH.XXXXXX, which node_exporter's textfile collector
// does not read (it reads *.prom); readable by all, as the collector runs
// as a user of its own.
std::string replaceFile(const std::string& path, const std::string& text) {
    std::string temporary = path + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) return std::strerror(errno);
    bool ok = fchmod(fd, 0644) == 0 && writeAll(fd, text) && fsync(fd) == 0;
    int error = errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (ok) return "";
    unlink(temporary.c_str());
    return std::strerror(error);
}

#ifdef KORVANE_TOOL_HAVE_SD_BUS
void notifyReady() { sd_notify(0, "READY=1"); }
void notifyAlive() { sd_notify(0, "WATCHDOG=1"); }
void notifyStopping() { sd_notify(0, "STOPPING=1"); }

long watchdogIntervalMs() {
    uint64_t us = 0;
    return sd_watchdog_enabled(0, &us) > 0 ? static_cast<long>(us / 1000) : 0;
}
#else
void notifyReady() {}
void notifyAlive() {}
void notifyStopping() {}
long watchdogIntervalMs() { return 0; }
#endif

bool toJournal(std::FILE* stream) {
    const char* journal = std::getenv("JOURNAL_STREAM");
    unsigned long long device = 0, inode = 0;
    struct stat file {};
    return journal != nullptr && std::sscanf(journal, "%llu:%llu", &device, &inode) == 2 &&
           fstat(fileno(stream), &file) == 0 && file.st_dev == device && file.st_ino == inode;
}

// The login manager's Suspend method on the system bus, as a desktop's
// "Suspend" does; it checks the caller's rights (polkit) itself.
std::string requestSuspend() {
#ifdef KORVANE_TOOL_HAVE_SD_BUS
    sd_bus* bus = nullptr;
    int r = sd_bus_open_system(&bus);
    if (r < 0) return std::string("cannot reach the system bus: ") + std::strerror(-r);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    r = sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", "Suspend", &error, nullptr, "b", 0);
    std::string why;
    if (r < 0) why = error.message != nullptr ? error.message : std::strerror(-r);
    sd_bus_error_free(&error);
    sd_bus_unref(bus);
    return why;
#else
    return "this build of korvane cannot reach the login manager (built without libsystemd)";
#endif
}

}  // namespace korvane::tool::platform
