#include "platform.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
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
