// Serial ports on termios.
//
// The descriptor stays non-blocking for its whole life: every wait goes
// through poll() with the port's time-outs, so neither a silent line nor a
// stalled receiver (a full output queue) can hold a caller longer than the
// time-out it set.
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "platform/platform.h"
#include "platform/posix/daemon_line.h"
#include "platform/posix/last_error.h"
#include "platform/posix/line_return.h"

namespace korvane::platform {

struct SerialPort {
    int fd = -1;
    bool setExclusive = false;  // this open put the line into exclusive mode
    int cancel = -1;  // an eventfd: readable once serialCancelWaits was called
    std::mutex timeoutsLock;  // the reader and the writers use them at once
    Timeouts timeouts;
    std::atomic<bool> cancelled{false};  // serialCancelWaits was called
    bool daemon = false;  // a connection to korvaned: it holds the line and its settings
    // Where the line was opened and how it looked there, and the settings
    // last given to it: what serialReopen needs to take the line again. Once
    // the port is in use only the receive thread changes them.
    std::string path;
    posix::PathOrigin origin;
    LineSettings settings;
    bool settingsSet = false;
    std::atomic<bool> hungUp{false};  // a wait saw the line hang up
};

namespace {

using posix::fail;

// The kernel's "no such ioctl" code; drivers without modem lines may let it
// through instead of ENOTTY.
constexpr int kNoIoctlCommand = 515;

struct BaudCode {
    uint32_t rate;
    speed_t code;
};

constexpr BaudCode kBaudCodes[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},
    {150, B150},       {200, B200},       {300, B300},       {600, B600},
    {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000},
};

bool baudToCode(uint32_t rate, speed_t* code) {
    for (const BaudCode& entry : kBaudCodes) {
        if (entry.rate == rate) {
            *code = entry.code;
            return true;
        }
    }
    return false;
}

uint32_t codeToBaud(speed_t code) {
    for (const BaudCode& entry : kBaudCodes) {
        if (entry.code == code) return entry.rate;
    }
    return 0;
}

bool parseDecimal(const char* text, unsigned* value) {
    // 1 to 256, no sign, no leading zero: the names Windows gives its ports.
    if (text[0] < '1' || text[0] > '9') return false;
    unsigned result = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        result = result * 10 + static_cast<unsigned>(*p - '0');
        if (result > 256) return false;
    }
    *value = result;
    return true;
}

bool startsWithNoCase(const char* text, const char* prefix) {
    for (; *prefix != '\0'; ++text, ++prefix) {
        const char a = (*text >= 'a' && *text <= 'z') ? static_cast<char>(*text - 'a' + 'A') : *text;
        if (a != *prefix) return false;
    }
    return true;
}

// The board's MCU UART is COM6. Its device is not the same on every board
// (another ttyS, a USB serial adapter, the simulator's pseudo-terminal), so
// KORVANE_PORT may name it. It is read at each open: a program may change it
// between two connections.
constexpr unsigned kBoardPortNumber = 6;
constexpr const char* kBoardPortVariable = "KORVANE_PORT";

// "COMn" and "\\.\COMn" name /dev/ttyS(n-1); COM6 names the device in
// KORVANE_PORT when that is set, even to nothing (which no open accepts).
bool windowsNameToPath(const char* name, std::string* path) {
    const char* rest = name;
    if (std::strncmp(rest, "\\\\.\\", 4) == 0) rest += 4;
    if (!startsWithNoCase(rest, "COM")) return false;
    unsigned number = 0;
    if (!parseDecimal(rest + 3, &number)) return false;
    const char* boardPort = number == kBoardPortNumber ? std::getenv(kBoardPortVariable) : nullptr;
    *path = boardPort != nullptr ? std::string(boardPort) : "/dev/ttyS" + std::to_string(number - 1);
    return true;
}

Timeouts timeoutsOf(SerialPort* port) {
    std::lock_guard guard(port->timeoutsLock);
    return port->timeouts;
}

// Milliseconds left until deadlineUs, rounded up, clamped for poll().
int msUntil(uint64_t deadlineUs) {
    const uint64_t now = nowUs();
    if (now >= deadlineUs) return 0;
    const uint64_t ms = (deadlineUs - now + 999) / 1000;
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

int hangupError(short revents) { return (revents & POLLNVAL) != 0 ? EBADF : EIO; }

// Takes what the driver holds, at most capacity bytes, without waiting. The
// result is read()'s: bytes taken, 0 at end of file, -1 with errno.
ssize_t readWhatIsThere(SerialPort* port, uint8_t* buffer, uint32_t capacity) {
    ssize_t n;
    do n = read(port->fd, buffer, capacity);
    while (n < 0 && errno == EINTR);
    return n;
}

// The cancel descriptor is readable. True when this process cancelled; else
// a forked child wrote the descriptor it shares with us: clear the signal, or
// every later poll would return at once and the receive thread would spin.
bool cancelledHere(SerialPort* port) {
    if (port->cancelled.load()) return true;
    uint64_t count = 0;
    (void)!read(port->cancel, &count, sizeof count);
    return port->cancelled.load();  // a cancel of ours may have come meanwhile
}

bool setModemLine(int fd, int line, bool on) {
    int bits = line;
    if (ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits) == 0) return true;
    // A pseudo-terminal has no modem lines; then there is nothing to drive.
    return errno == ENOTTY || errno == EINVAL || errno == kNoIoctlCommand;
}

SerialPort* adopt(int fd, bool setExclusive, bool daemon);

// The line through korvaned at path; null on failure, with *nobody set when
// nobody answered there at all.
SerialPort* openDaemon(const char* path, bool* nobody) {
    int fd = -1, error = 0;
    const posix::DaemonAnswer answer = posix::connectDaemon(path, &fd, &error);
    if (answer == posix::DaemonAnswer::Ready) {
        SerialPort* port = adopt(fd, false, true);
        if (port != nullptr) port->path = path;
        return port;
    }
    *nobody = answer == posix::DaemonAnswer::Nobody;
    fail(error);
    return nullptr;
}

}  // namespace

namespace {
// Makes the open line this process's alone. The advisory lock comes first,
// before any other use of the line: it holds against every program that
// locks, root's included, from the instant it is taken. TIOCEXCL then keeps
// out ordinary users' programs that do not lock (root passes it). The
// exclusive mode is the line's, not this descriptor's, so it is cleared
// later only where this open set it. Returns 0 or the error of the refusal.
int takeLine(int fd, bool* setExclusive) {
    if (!isatty(fd)) return ENOTTY;
    // A pseudo-terminal's master side is a terminal too, but no line.
    if (int number = 0; ioctl(fd, TIOCGPTN, &number) == 0) return ENOTTY;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK ? EBUSY : errno;
    int exclusive = 0;
    if (ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) return 0;
    if (ioctl(fd, TIOCEXCL) != 0) return errno;
    *setExclusive = true;
    return 0;
}

void releaseLine(int fd, bool setExclusive) {
    if (setExclusive) ioctl(fd, TIOCNXCL);
    close(fd);  // and with the last descriptor of this open, the lock
}

// The port on an open line (or a connection to the daemon, which sets no
// exclusive mode: closing it is closing the connection), with the
// descriptor that cancels its waits. Null, the line let go, on failure.
SerialPort* adopt(int fd, bool setExclusive, bool daemon) {
    const int cancel = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (cancel < 0) {
        const int e = errno;
        releaseLine(fd, setExclusive);
        fail(e);
        return nullptr;
    }
    auto* port = new SerialPort;
    port->fd = fd;
    port->cancel = cancel;
    port->setExclusive = setExclusive;
    port->daemon = daemon;
    return port;
}
}  // namespace

SerialPort* serialOpenPath(const char* path) {
    if (path == nullptr) {
        fail(EINVAL);
        return nullptr;
    }
    bool nobody = false;
    if (posix::isSocket(path)) return openDaemon(path, &nobody);
    // O_NONBLOCK keeps open() from waiting for carrier on a modem line.
    const int fd = open(path, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        fail(errno);
        return nullptr;
    }
    bool setExclusive = false;
    if (const int err = takeLine(fd, &setExclusive); err != 0) {
        releaseLine(fd, setExclusive);
        fail(err);
        return nullptr;
    }
    SerialPort* port = adopt(fd, setExclusive, false);
    if (port != nullptr) {
        port->path = path;
        port->origin = posix::pathOrigin(path);
    }
    return port;
}

SerialPort* serialOpen(const char* name) {
    std::string path;
    if (name == nullptr) {
        fail(EINVAL);
        return nullptr;
    }
    if (!windowsNameToPath(name, &path)) {
        fail(ENOENT);
        return nullptr;
    }
    // The board's port with KORVANE_PORT unset: through the daemon when one
    // answers at its socket (its refusal is the answer), else the line itself.
    if (path == "/dev/ttyS" + std::to_string(kBoardPortNumber - 1) && std::getenv(kBoardPortVariable) == nullptr &&
        posix::isSocket(posix::kDaemonSocket)) {
        bool nobody = false;
        if (SerialPort* port = openDaemon(posix::kDaemonSocket, &nobody)) return port;
        if (!nobody) return nullptr;
    }
    return serialOpenPath(path.c_str());
}

void serialAbandon(SerialPort* port) {
    if (port == nullptr) return;
    close(port->fd);
    close(port->cancel);
    delete port;
}

void serialClose(SerialPort* port) {
    if (port == nullptr) return;
    // The exclusive mode belongs to the line, not to this descriptor: clear it
    // where this open set it, or a line that someone else still holds open
    // (the simulator does) would refuse the next open by an ordinary user.
    releaseLine(port->fd, port->setExclusive);
    close(port->cancel);
    delete port;
}

bool serialGetSettings(SerialPort* port, LineSettings& settings) {
    if (port == nullptr) return fail(EINVAL);
    if (port->daemon) {
        // What the daemon set the line to.
        settings = LineSettings{115200, 8, false, false, false, false};
        return true;
    }
    termios tio{};
    if (tcgetattr(port->fd, &tio) != 0) return fail(errno);
    settings.baudRate = codeToBaud(cfgetospeed(&tio));
    switch (tio.c_cflag & CSIZE) {
        case CS5: settings.dataBits = 5; break;
        case CS6: settings.dataBits = 6; break;
        case CS7: settings.dataBits = 7; break;
        default: settings.dataBits = 8; break;
    }
    settings.parity = (tio.c_cflag & PARENB) != 0;
    settings.twoStopBits = (tio.c_cflag & CSTOPB) != 0;
    int lines = 0;
    if (ioctl(port->fd, TIOCMGET, &lines) == 0) {
        settings.dtr = (lines & TIOCM_DTR) != 0;
        settings.rts = (lines & TIOCM_RTS) != 0;
    } else {
        settings.dtr = false;
        settings.rts = false;
    }
    return true;
}

bool serialSetSettings(SerialPort* port, const LineSettings& settings) {
    if (port == nullptr) return fail(EINVAL);
    speed_t speed = 0;
    if (!baudToCode(settings.baudRate, &speed)) return fail(EINVAL);
    if (port->daemon) return true;  // the daemon holds the line's settings
    tcflag_t size = 0;
    switch (settings.dataBits) {
        case 5: size = CS5; break;
        case 6: size = CS6; break;
        case 7: size = CS7; break;
        case 8: size = CS8; break;
        default: return fail(EINVAL);
    }
    termios tio{};
    if (tcgetattr(port->fd, &tio) != 0) return fail(errno);

    // Raw bytes both ways: the protocol is binary, so no echo, no line
    // editing, no signal characters, no CR/NL mapping, no output processing.
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                          IXON | IXOFF | IXANY | INPCK);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    tio.c_cflag |= size | CREAD | CLOCAL;
    if (settings.parity) {
        tio.c_cflag |= PARENB;
        tio.c_iflag |= INPCK;
    }
    if (settings.twoStopBits) tio.c_cflag |= CSTOPB;
    // Reads never block in the driver; serialRead waits in poll().
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    if (tcsetattr(port->fd, TCSANOW, &tio) != 0) return fail(errno);

    if (!setModemLine(port->fd, TIOCM_DTR, settings.dtr)) return fail(errno);
    if (!setModemLine(port->fd, TIOCM_RTS, settings.rts)) return fail(errno);
    port->settings = settings;
    port->settingsSet = true;
    return true;
}

bool serialGetTimeouts(SerialPort* port, Timeouts& timeouts) {
    if (port == nullptr) return fail(EINVAL);
    timeouts = timeoutsOf(port);
    return true;
}

bool serialSetTimeouts(SerialPort* port, const Timeouts& timeouts) {
    if (port == nullptr) return fail(EINVAL);
    std::lock_guard guard(port->timeoutsLock);
    port->timeouts = timeouts;
    return true;
}

bool serialPurge(SerialPort* port) {
    if (port == nullptr) return fail(EINVAL);
    if (port->daemon) return true;  // nothing waits on a fresh connection but the board's new frames
    if (tcflush(port->fd, TCIOFLUSH) != 0) return fail(errno);
    return true;
}

int serialQueuedInput(SerialPort* port) {
    if (port == nullptr) {
        fail(EINVAL);
        return -1;
    }
    int queued = 0;
    if (ioctl(port->fd, FIONREAD, &queued) != 0) {
        fail(errno);
        return -1;
    }
    return queued;
}

void serialCancelWaits(SerialPort* port) {
    if (port == nullptr) return;
    port->cancelled.store(true);
    const uint64_t one = 1;
    (void)!write(port->cancel, &one, sizeof one);
}

bool serialWaitInput(SerialPort* port, uint32_t timeoutMs) {
    const uint64_t deadline = nowUs() + static_cast<uint64_t>(timeoutMs) * 1000u;
    if (port != nullptr) {
        for (;;) {
            pollfd fds[2] = {{port->fd, POLLIN, 0}, {port->cancel, POLLIN, 0}};
            const int ready = poll(fds, 2, msUntil(deadline));
            if (ready == 0) return false;  // the whole time passed
            if (ready < 0 && errno == EINTR) continue;
            if ((fds[1].revents & POLLIN) != 0) {
                if (cancelledHere(port)) return false;
                continue;
            }
            const pollfd& pfd = fds[0];
            // A hung-up line reports POLLIN too (a read would fail at once):
            // only input on a line that is still up ends the wait early.
            if (ready > 0 && (pfd.revents & POLLIN) != 0 &&
                (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0)
                return true;
            port->hungUp.store(true);
            break;  // hung up or failed: poll would return at once from now on
        }
        // What the line received before it hung up can still be read.
        if (serialQueuedInput(port) > 0) return true;
    }
    // Nothing can arrive any more; sleep out the rest so that a caller that
    // loops on "no input -> wait" stays as cheap as on an idle line.
    const int rest = msUntil(deadline);
    if (rest > 0) sleepMs(static_cast<uint32_t>(rest));
    return false;
}

bool serialRead(SerialPort* port, uint8_t* buffer, uint32_t capacity, uint32_t* got) {
    if (port == nullptr || buffer == nullptr || got == nullptr || capacity == 0) return fail(EINVAL);
    *got = 0;
    if (port->cancelled.load()) return true;  // as a time-out
    // Input that is there already is taken without a wait.
    if (const ssize_t n = readWhatIsThere(port, buffer, capacity); n >= 1) {
        *got = static_cast<uint32_t>(n);
        return true;
    }
    const Timeouts t = timeoutsOf(port);
    // With no time-out at all the read takes what is there and returns. The
    // wait is for the first byte, so the interval time-out never comes into
    // play.
    const uint64_t totalMs = static_cast<uint64_t>(t.readTotalConstant) + t.readTotalMultiplier;
    const uint64_t deadline = nowUs() + totalMs * 1000u;
    for (;;) {
        pollfd fds[2] = {{port->fd, POLLIN, 0}, {port->cancel, POLLIN, 0}};
        const int ready = poll(fds, 2, msUntil(deadline));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        if (ready == 0) return true;  // time-out: no byte
        if ((fds[1].revents & POLLIN) != 0) {
            if (cancelledHere(port)) return true;  // as a time-out
            continue;
        }
        const pollfd& pfd = fds[0];
        if ((pfd.revents & POLLIN) == 0) return fail(hangupError(pfd.revents));
        const ssize_t n = readWhatIsThere(port, buffer, capacity);
        if (n >= 1) {
            *got = static_cast<uint32_t>(n);
            return true;
        }
        if (n < 0) {
            // Someone purged the queue between poll and read: keep waiting
            // for the rest of the time.
            if (errno == EAGAIN) {
                if (msUntil(deadline) == 0) return true;
                continue;
            }
            return fail(errno);
        }
        return fail(EIO);  // end of file: the line was hung up
    }
}

bool serialWrite(SerialPort* port, const uint8_t* data, uint32_t count, uint32_t* written) {
    if (written != nullptr) *written = 0;
    if (port == nullptr || (data == nullptr && count > 0)) return fail(EINVAL);
    const Timeouts t = timeoutsOf(port);
    const uint64_t totalMs =
        static_cast<uint64_t>(t.writeTotalConstant) + static_cast<uint64_t>(count) * t.writeTotalMultiplier;
    // Both zero means the classic "no write time-out": wait as long as it takes.
    const bool limited = totalMs != 0;
    const uint64_t deadline = nowUs() + totalMs * 1000u;
    uint32_t done = 0;
    bool ok = true;
    while (done < count) {
        // To the daemon without SIGPIPE: a daemon that went away is a line
        // that vanished (EPIPE, the request fails), not the end of the host
        // program.
        const ssize_t n = port->daemon ? send(port->fd, data + done, count - done, MSG_NOSIGNAL)
                                       : write(port->fd, data + done, count - done);
        if (n > 0) {
            done += static_cast<uint32_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            ok = fail(errno);
            break;
        }
        pollfd pfd{port->fd, POLLOUT, 0};
        const int ready = poll(&pfd, 1, limited ? msUntil(deadline) : -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            ok = fail(errno);
            break;
        }
        if (ready == 0) {
            ok = fail(ETIMEDOUT);
            break;
        }
        if ((pfd.revents & POLLOUT) == 0) {
            ok = fail(hangupError(pfd.revents));
            break;
        }
    }
    if (written != nullptr) *written = done;
    return ok;
}

bool serialHungUp(SerialPort* port) { return port != nullptr && port->hungUp.load(); }

void serialDrop(SerialPort* port) {
    if (port == nullptr) return;
    // The line's file goes, its descriptor number stays: it gets a file that
    // takes no bytes, so that a writer still holding the number fails at
    // once and never writes into a file opened meanwhile under that number.
    // Closing the line now lets the device come back under its name (a USB
    // adapter whose old node is still held open gets the next number).
    if (port->setExclusive) ioctl(port->fd, TIOCNXCL);
    port->setExclusive = false;
    const int dead = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (dead < 0) return;  // keeps the dead line open rather than free the number
    dup3(dead, port->fd, O_CLOEXEC);
    close(dead);
}

namespace {
// Waits up to waitMs on the port's cancel descriptor alone. False when
// serialCancelWaits cut it short.
bool waitUncancelled(SerialPort* port, uint32_t waitMs) {
    const uint64_t deadline = nowUs() + static_cast<uint64_t>(waitMs) * 1000u;
    for (;;) {
        pollfd pfd{port->cancel, POLLIN, 0};
        const int ready = poll(&pfd, 1, msUntil(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return true;
        if (cancelledHere(port)) return false;
    }
}

// A fresh port at the dropped port's place: its daemon again, or its
// device again when the path leads to one that may be opened.
SerialPort* openAgain(SerialPort* port) {
    if (port->daemon) {
        bool nobody = false;
        return openDaemon(port->path.c_str(), &nobody);
    }
    switch (posix::mayReopen(port->path.c_str(), port->origin)) {
        case posix::Reopen::Now: break;
        case posix::Reopen::NotYet: fail(ENOENT); return nullptr;
        case posix::Reopen::Never: fail(ENXIO); return nullptr;
    }
    // Not serialOpenPath: a socket found at a device's path now is no line
    // this port had.
    if (posix::isSocket(port->path.c_str())) {
        fail(ENOTTY);
        return nullptr;
    }
    SerialPort* fresh = serialOpenPath(port->path.c_str());
    if (fresh == nullptr) return nullptr;
    if ((port->settingsSet && !serialSetSettings(fresh, port->settings)) || !serialPurge(fresh)) {
        const int e = lastError();
        serialClose(fresh);
        fail(e);
        return nullptr;
    }
    return fresh;
}
}  // namespace

bool serialReopen(SerialPort* port, uint32_t waitMs) {
    if (port == nullptr) return fail(EINVAL);
    if (!waitUncancelled(port, waitMs)) return fail(ECANCELED);
    SerialPort* fresh = openAgain(port);
    if (fresh == nullptr) return false;
    // Onto the port's own descriptor number, for the same reason as above.
    if (dup3(fresh->fd, port->fd, O_CLOEXEC) < 0) {
        const int e = errno;
        serialClose(fresh);
        return fail(e);
    }
    port->setExclusive = fresh->setExclusive;
    if (!port->daemon) port->origin = fresh->origin;
    port->hungUp.store(false);
    // The fresh port's own descriptors go; the line stays open on ours (and
    // with it the lock, which belongs to the open file, not the number).
    serialAbandon(fresh);
    return true;
}

}  // namespace korvane::platform
