#include "platform.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef KORVANE_TOOL_HAVE_SD_BUS
#include <systemd/sd-bus.h>
#endif

#include "Korvane.h"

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

std::FILE* takeStandardOutput(bool traceToStderr) {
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

// Connect binds the trace to standard output as it is then: where
// takeStandardOutput pointed it.
int connectLibrary() { return Connect(); }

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
