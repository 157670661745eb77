// The library's trace sink on POSIX.
//
// Before the first traceOpen the trace goes to standard output as it is at
// each write; traceOpen gives the library a descriptor of its own on what
// KORVANE_TRACE names (standard output by default), and traceClose closes
// that one, never the host's.
//
// The trace must never hold up the link: a host may leave its standard
// output undrained (a pipe nobody reads, a terminal on hold) or close the
// reading end. So the sink is written without blocking, waiting for room at
// most kTraceWaitMs, and without SIGPIPE:
// - A pipe, FIFO or terminal is opened afresh through /proc/self/fd with
//   O_NONBLOCK. O_NONBLOCK belongs to the open file description, which a
//   dup shares with the host's descriptor: set on a dup it would make the
//   host's own writes fail with EAGAIN. A description of our own keeps the
//   host's descriptor as it was, and poll() gives the wait its deadline.
// - A socket is a dup written with send(MSG_DONTWAIT | MSG_NOSIGNAL), which
//   asks for both per call.
// - A regular file is a dup, so that it shares the host's file offset and
//   neither overwrites the other's text; a file does not block.
// - A pipe whose reader is gone raises SIGPIPE in the writing thread, which
//   by default ends the process. The write runs with SIGPIPE blocked in that
//   thread alone, and takes the signal it raised before the thread's mask is
//   restored: the host's dispositions are left alone, and whatever they are
//   the host never sees our signal.
// When a description cannot be opened afresh (no /proc, or a terminal the
// process may not open by name), the dup is written in pieces of at most
// PIPE_BUF only after poll() reports room, which bounds the wait unless the
// host itself fills the sink between the two.
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/trace_target.h"

namespace korvane::platform {
namespace {

struct Sink {
    enum class Kind { Plain, Pipe, Socket };
    int fd = -1;
    Kind kind = Kind::Plain;
    bool blocking = false;  // a dup of a pipe or terminal: wait for room before each write
};

enum class Phase { StandardOutput, Open, Closed };

// One write at a time, so that units never mix and the wait below is shared
// out fairly: a thread that waits for the lock finds the sink stalled and
// does not wait again.
std::mutex g_lock;
Phase g_phase = Phase::StandardOutput;
// Whether text written now goes anywhere; read without the lock by every
// trace call, so that a trace going nowhere costs one load.
std::atomic<bool> g_wanted{true};
Sink g_sink;           // while Open; fd -1 when the trace goes nowhere
bool g_chosenNowhere = false;  // while Open: "off" asked for no trace
bool g_stalled = false;  // the last write ran out of time

// A forked child starts with the lock free even if another thread of the
// parent was writing at the fork; its trace (a Disconnect, say) must not
// wait for a thread it does not have.
[[maybe_unused]] const int g_forkHandlers = pthread_atfork([] { g_lock.lock(); }, [] { g_lock.unlock(); },
                                                           [] { g_lock.unlock(); });

Sink openSink(int hostFd) {
    struct stat host {};
    if (fstat(hostFd, &host) != 0) return {};  // no standard output: the trace goes nowhere
    Sink sink;
    if (S_ISSOCK(host.st_mode)) {
        sink.kind = Sink::Kind::Socket;
    } else if (S_ISFIFO(host.st_mode) || S_ISCHR(host.st_mode)) {
        sink.kind = S_ISFIFO(host.st_mode) ? Sink::Kind::Pipe : Sink::Kind::Plain;
        char path[32];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", hostFd);
        const int fd = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        struct stat own {};
        // The same object, not a new one by the same name (a pty master
        // reopened by name would be a new terminal).
        if (fd >= 0 && fstat(fd, &own) == 0 && own.st_dev == host.st_dev && own.st_ino == host.st_ino &&
            own.st_rdev == host.st_rdev) {
            sink.fd = fd;
            return sink;
        }
        if (fd >= 0) close(fd);
        sink.blocking = true;
    }
    sink.fd = fcntl(hostFd, F_DUPFD_CLOEXEC, 3);
    return sink;
}

// A file KORVANE_TRACE names, appended to. O_NONBLOCK: a FIFO without a
// reader fails at once instead of holding up Connect, and one with a reader,
// or a terminal, is written like the host's own pipes and terminals above.
Sink openPath(const char* path, int* error) {
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = errno;
        return {};
    }
    struct stat own {};
    Sink sink;
    sink.fd = fd;
    if (fstat(fd, &own) == 0 && S_ISFIFO(own.st_mode)) sink.kind = Sink::Kind::Pipe;
    return sink;
}

void closeSink(Sink& sink) {
    if (sink.fd >= 0) close(sink.fd);
    sink = Sink{};
}

ssize_t writeWithoutSigpipe(int fd, const char* text, size_t length) {
    sigset_t pipeOnly, saved;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &saved);
    // A SIGPIPE already pending (the host's own, held by the host's mask) is
    // not ours to take.
    bool pendingBefore = false;
    if (sigismember(&saved, SIGPIPE)) {
        sigset_t pending;
        pendingBefore = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE);
    }
    const ssize_t n = write(fd, text, length);
    const int error = errno;
    if (n < 0 && error == EPIPE && !pendingBefore) {
        const timespec now{};
        while (sigtimedwait(&pipeOnly, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    errno = error;
    return n;
}

ssize_t writeOnce(const Sink& sink, const char* text, size_t length) {
    switch (sink.kind) {
        case Sink::Kind::Socket:
            return send(sink.fd, text, length, MSG_DONTWAIT | MSG_NOSIGNAL);
        case Sink::Kind::Pipe:
            return writeWithoutSigpipe(sink.fd, text, length);
        case Sink::Kind::Plain:
            break;
    }
    return write(sink.fd, text, length);
}

// Waits until the sink has room or the deadline passed (a deadline in the
// past still looks once).
bool waitForRoom(int fd, uint64_t deadlineUs) {
    for (;;) {
        const uint64_t now = nowUs();
        const int timeoutMs = now >= deadlineUs ? 0 : static_cast<int>((deadlineUs - now + 999) / 1000);
        pollfd p{fd, POLLOUT, 0};
        const int r = poll(&p, 1, timeoutMs);
        if (r > 0) return true;  // room, or an error the write will report
        if (r == 0 || errno != EINTR) return false;
    }
}

size_t writeSink(const Sink& sink, const char* text, size_t length) {
    const uint64_t deadline = nowUs() + (g_stalled ? 0 : uint64_t{kTraceWaitMs} * 1000);
    size_t done = 0;
    while (done < length) {
        size_t piece = length - done;
        if (sink.blocking) {
            if (!waitForRoom(sink.fd, deadline)) break;
            if (piece > PIPE_BUF) piece = PIPE_BUF;
        }
        const ssize_t n = writeOnce(sink, text + done, piece);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !sink.blocking) {
            if (!waitForRoom(sink.fd, deadline)) break;
        } else {
            break;  // the reader is gone, or the sink failed: it takes nothing
        }
    }
    g_stalled = done < length;
    return done;
}

// Tells the host on its standard error, in one line written like the trace
// itself (never blocking, never SIGPIPE), that KORVANE_TRACE was not usable.
void reportUnusable(const char* value, const char* why) {
    const std::string line = traceTargetProblem(value, why) + "\n";
    Sink sink = openSink(STDERR_FILENO);
    if (sink.fd >= 0) writeSink(sink, line.data(), line.size());
    closeSink(sink);
}

Sink openTarget(const char* value, bool* nowhere) {
    const TraceTarget target = parseTraceTarget(value);
    *nowhere = target.kind == TraceTarget::Kind::Off;
    switch (target.kind) {
        case TraceTarget::Kind::Off:
            return {};
        case TraceTarget::Kind::StandardOutput:
            return openSink(STDOUT_FILENO);
        case TraceTarget::Kind::StandardError:
            return openSink(STDERR_FILENO);
        case TraceTarget::Kind::Descriptor: {
            if (fcntl(target.descriptor, F_GETFD) < 0) {
                reportUnusable(value, std::strerror(errno));
                return {};
            }
            return openSink(target.descriptor);
        }
        case TraceTarget::Kind::Path: {
            int error = 0;
            Sink sink = openPath(target.path.c_str(), &error);
            if (sink.fd < 0) reportUnusable(value, std::strerror(error));
            return sink;
        }
        case TraceTarget::Kind::Invalid:
            break;
    }
    reportUnusable(value, nullptr);
    return {};
}

}  // namespace

void traceOpen() {
    const char* value = std::getenv(kTraceVariable);
    std::lock_guard lock(g_lock);
    closeSink(g_sink);
    g_sink = openTarget(value, &g_chosenNowhere);
    g_phase = Phase::Open;
    g_stalled = false;
    g_wanted.store(g_sink.fd >= 0, std::memory_order_relaxed);
}

int traceClose() {
    std::lock_guard lock(g_lock);
    int result = -1;
    if (g_phase == Phase::Open) result = g_sink.fd >= 0 ? close(g_sink.fd) : (g_chosenNowhere ? 0 : -1);
    g_sink = Sink{};
    g_chosenNowhere = false;
    g_phase = Phase::Closed;
    g_wanted.store(false, std::memory_order_relaxed);
    return result;
}

bool traceWanted() { return g_wanted.load(std::memory_order_relaxed); }

size_t traceWrite(const char* text, size_t length) {
    std::lock_guard lock(g_lock);
    switch (g_phase) {
        case Phase::Closed:
            return length;
        case Phase::Open:
            return g_sink.fd < 0 ? length : writeSink(g_sink, text, length);
        case Phase::StandardOutput:
            break;
    }
    // Rare (a Disconnect, a message of the BIOS exports), so a sink is set
    // up for each write and follows the host's redirections of fd 1.
    Sink sink = openSink(STDOUT_FILENO);
    const size_t taken = sink.fd < 0 ? length : writeSink(sink, text, length);
    closeSink(sink);
    return taken;
}

}  // namespace korvane::platform
