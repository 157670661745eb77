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
#include "platform/posix/port_path.h"
#include "platform/posix/tty.h"

namespace korvane::platform {

struct SerialPort {
    posix::Tty tty;
    posix::CancellableFd io;
    std::mutex timeoutsLock;  // the reader and the writers use them at once
    Timeouts timeouts;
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
    return failed(posix::ttySetRaw(port->tty.fd(), tty));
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

}  // namespace korvane::platform
