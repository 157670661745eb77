// Serial ports on termios.
//
// The descriptor stays non-blocking for its whole life: every wait goes
// through poll() with the port's time-outs (cancellable_fd.h), so neither a
// silent line nor a stalled receiver (a full output queue) can hold a caller
// longer than the time-out it set.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <termios.h>

#include "platform/platform.h"
#include "platform/posix/cancellable_fd.h"
#include "platform/posix/last_error.h"
#include "platform/posix/line_return.h"
#include "platform/posix/port_path.h"
#include "platform/posix/tty.h"

namespace korvane::platform {

struct SerialPort {
    posix::Tty tty;
    posix::CancellableFd io;
    std::mutex timeoutsLock;  // the reader and the writers use them at once
    Timeouts timeouts;
    // Where the line was opened and how it looked there, and the settings
    // last given to it: what serialReopen needs to take the line again. Once
    // the port is in use only the receive thread changes them.
    std::string path;
    posix::PathOrigin origin;
    posix::TtySettings settings;
    bool settingsSet = false;
};

namespace {

using posix::fail;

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

Timeouts timeoutsOf(SerialPort* port) {
    std::lock_guard guard(port->timeoutsLock);
    return port->timeouts;
}

// True for a result of 0 or more; else records the error and is false.
bool failed(int result) { return result < 0 ? fail(-result) : true; }

}  // namespace

namespace posix {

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

}  // namespace posix

SerialPort* serialOpenPath(const char* path) {
    if (path == nullptr) {
        fail(EINVAL);
        return nullptr;
    }
    auto* port = new SerialPort;
    int err = port->tty.open(path);
    if (err == 0) err = port->io.init(port->tty.fd());
    if (err != 0) {
        delete port;  // lets go of the line
        fail(-err);
        return nullptr;
    }
    port->path = path;
    port->origin = posix::pathOrigin(path);
    return port;
}

SerialPort* serialOpen(const char* name) {
    std::string path;
    if (name == nullptr) {
        fail(EINVAL);
        return nullptr;
    }
    if (!posix::windowsNameToPath(name, &path)) {
        fail(ENOENT);
        return nullptr;
    }
    return serialOpenPath(path.c_str());
}

void serialAbandon(SerialPort* port) {
    if (port == nullptr) return;
    port->tty.abandon();
    port->io.abandon();
    delete port;
}

void serialClose(SerialPort* port) {
    delete port;  // the line's exclusive mode goes where this open set it
}

bool serialGetSettings(SerialPort* port, LineSettings& settings) {
    if (port == nullptr) return fail(EINVAL);
    posix::TtySettings tty;
    if (!failed(posix::ttyGetSettings(port->tty.fd(), &tty))) return false;
    settings.baudRate = tty.baudRate;
    settings.dataBits = tty.dataBits;
    settings.parity = tty.parity;
    settings.twoStopBits = tty.twoStopBits;
    settings.dtr = tty.dtr;
    settings.rts = tty.rts;
    return true;
}

bool serialSetSettings(SerialPort* port, const LineSettings& settings) {
    if (port == nullptr) return fail(EINVAL);
    const posix::TtySettings tty{settings.baudRate, settings.dataBits, settings.parity,
                                 settings.twoStopBits, settings.dtr, settings.rts};
    if (!failed(posix::ttySetRaw(port->tty.fd(), tty))) return false;
    port->settings = tty;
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
    if (tcflush(port->tty.fd(), TCIOFLUSH) != 0) return fail(errno);
    return true;
}

int serialQueuedInput(SerialPort* port) {
    if (port == nullptr) {
        fail(EINVAL);
        return -1;
    }
    const int queued = port->io.queued();
    return failed(queued) ? queued : -1;
}

void serialCancelWaits(SerialPort* port) {
    if (port != nullptr) port->io.cancel();
}

bool serialWaitInput(SerialPort* port, uint32_t timeoutMs) {
    if (port != nullptr) return port->io.waitInput(timeoutMs);
    sleepMs(timeoutMs);  // as a port that can deliver nothing
    return false;
}

bool serialRead(SerialPort* port, uint8_t* buffer, uint32_t capacity, uint32_t* got) {
    if (port == nullptr || buffer == nullptr || got == nullptr || capacity == 0) return fail(EINVAL);
    // The wait is for the first byte, so the interval time-out never comes
    // into play; with no time-out at all the read takes what is there.
    const Timeouts t = timeoutsOf(port);
    const uint64_t totalMs = static_cast<uint64_t>(t.readTotalConstant) + t.readTotalMultiplier;
    const uint32_t waitMs = totalMs > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(totalMs);
    return failed(port->io.read(buffer, capacity, waitMs, got));
}

bool serialWrite(SerialPort* port, const uint8_t* data, uint32_t count, uint32_t* written) {
    if (written != nullptr) *written = 0;
    if (port == nullptr || (data == nullptr && count > 0)) return fail(EINVAL);
    const Timeouts t = timeoutsOf(port);
    // Both zero means the classic "no write time-out": wait as long as it takes.
    const uint64_t totalMs =
        static_cast<uint64_t>(t.writeTotalConstant) + static_cast<uint64_t>(count) * t.writeTotalMultiplier;
    const uint32_t limitMs = totalMs > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(totalMs);
    uint32_t done = 0;
    const int result = port->io.write(data, count, limitMs, /*socket=*/false, &done);
    if (written != nullptr) *written = done;
    return failed(result);
}

bool serialHungUp(SerialPort* port) { return port != nullptr && port->io.hungUp(); }

void serialDrop(SerialPort* port) {
    // Closing the line now lets the device come back under its name (a USB
    // adapter whose old node is still held open gets the next number).
    if (port != nullptr) (void)port->tty.drop();
}

namespace {
// The line again where the port had it, taken and set as it was, when the
// path leads to one that may be opened. 0 or a negative errno.
int openAgain(SerialPort* port, posix::Tty* fresh) {
    switch (posix::mayReopen(port->path.c_str(), port->origin)) {
        case posix::Reopen::Now: break;
        case posix::Reopen::NotYet: return -ENOENT;
        case posix::Reopen::Never: return -ENXIO;
    }
    if (const int err = fresh->open(port->path.c_str()); err != 0) return err;
    if (port->settingsSet) {
        if (const int err = posix::ttySetRaw(fresh->fd(), port->settings); err != 0) return err;
    }
    // What the line held meanwhile answers nothing of ours.
    return tcflush(fresh->fd(), TCIOFLUSH) == 0 ? 0 : -errno;
}
}  // namespace

bool serialReopen(SerialPort* port, uint32_t waitMs) {
    if (port == nullptr) return fail(EINVAL);
    if (!port->io.pause(waitMs)) return fail(ECANCELED);
    posix::Tty fresh;
    if (!failed(openAgain(port, &fresh))) return false;
    // Onto the port's own descriptor number, which its waits and writes use.
    if (!failed(port->tty.replace(static_cast<posix::Tty&&>(fresh)))) return false;
    port->origin = posix::pathOrigin(port->path.c_str());
    port->io.clearHangUp();
    return true;
}

}  // namespace korvane::platform
