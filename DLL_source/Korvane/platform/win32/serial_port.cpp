// Serial ports through the Win32 communications functions.
//
// The port is opened without overlapped I/O. Windows serialises all I/O on
// such a handle, so a read that sits out its time-out would also hold up the
// writers on other threads: the receive thread therefore only waits for
// input by looking at the input queue (ClearCommError) and reads once bytes
// are there. The read time-outs still bound a read inside a frame.
#include <windows.h>

#include <atomic>
#include <climits>
#include <string>

#include "platform/platform.h"
#include "platform/win32/last_error.h"
#include "platform/win32/port_claim.h"
#include "platform/win32/port_name.h"

namespace korvane::platform {

struct SerialPort {
    HANDLE handle = INVALID_HANDLE_VALUE;
    HANDLE claim = nullptr;  // a COM port's, while it is open (port_claim.h)
    // The state GetCommState last reported: a change keeps every field the
    // library does not set as the driver had it.
    DCB dcb{};
    bool haveDcb = false;
    std::atomic<bool> cancelled{false};
};

namespace {

using win32::fail;

bool invalid(SerialPort* port) { return port == nullptr || port->handle == INVALID_HANDLE_VALUE; }

bool readState(SerialPort* port, DCB* dcb) {
    *dcb = DCB{};
    dcb->DCBlength = sizeof(DCB);
    if (!GetCommState(port->handle, dcb)) return fail(GetLastError());
    return true;
}

}  // namespace

namespace {

constexpr unsigned kBoardPortNumber = 6;

// Opens the device, read and write, not shared, no security attributes, an
// existing device only, no overlapped I/O, no template; for a COM port
// (number not 0) once the port is claimed. Null with the reason recorded.
SerialPort* openDevice(const std::string& device, unsigned number) {
    HANDLE claim = nullptr;
    if (number != 0) {
        DWORD error = ERROR_SUCCESS;
        claim = win32::claimPort(number, &error);
        if (claim == nullptr) {
            fail(error);
            return nullptr;
        }
    }
    const HANDLE handle = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        fail(GetLastError());
        win32::releasePort(claim);
        return nullptr;
    }
    auto* port = new SerialPort;
    port->handle = handle;
    port->claim = claim;
    return port;
}

// A COM port by its name, claimed; another device as it is named.
SerialPort* openNamed(const char* name) {
    unsigned number = 0;
    return openDevice(name, win32::parseComName(name, &number) ? number : 0);
}

}  // namespace

SerialPort* serialOpen(const char* name) {
    if (name == nullptr) {
        fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    unsigned number = 0;
    if (win32::parseComName(name, &number) && number == kBoardPortNumber) {
        unsigned named = 0;
        if (win32::boardPortVariable(&named)) {
            if (named == 0) {
                // Nothing is opened for a value that names no COM port.
                fail(ERROR_INVALID_NAME);
                return nullptr;
            }
            return openDevice(win32::comDevice(named), named);
        }
    }
    return openNamed(name);
}

// A path of this platform is a Windows name, opened as given: KORVANE_PORT
// stands in for COM6 only where the board's port is asked for.
SerialPort* serialOpenPath(const char* path) {
    if (path == nullptr) {
        fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return openNamed(path);
}

void serialClose(SerialPort* port) {
    if (port == nullptr) return;
    if (port->handle != INVALID_HANDLE_VALUE) CloseHandle(port->handle);
    // After the handle: the next program finds the port closed once it may
    // claim it.
    win32::releasePort(port->claim);
    delete port;
}

// Windows processes do not fork: nothing is ever inherited that way.
void serialAbandon(SerialPort* port) { serialClose(port); }

bool serialGetSettings(SerialPort* port, LineSettings& settings) {
    if (invalid(port)) return fail(ERROR_INVALID_HANDLE);
    DCB dcb;
    if (!readState(port, &dcb)) return false;
    port->dcb = dcb;
    port->haveDcb = true;
    settings.baudRate = dcb.BaudRate;
    settings.dataBits = dcb.ByteSize;
    settings.parity = dcb.Parity != NOPARITY;
    settings.twoStopBits = dcb.StopBits == TWOSTOPBITS;
    settings.dtr = dcb.fDtrControl == DTR_CONTROL_ENABLE;
    settings.rts = dcb.fRtsControl == RTS_CONTROL_ENABLE;
    return true;
}

bool serialSetSettings(SerialPort* port, const LineSettings& settings) {
    if (invalid(port)) return fail(ERROR_INVALID_HANDLE);
    DCB dcb = port->dcb;
    if (!port->haveDcb && !readState(port, &dcb)) return false;
    dcb.BaudRate = settings.baudRate;
    dcb.ByteSize = settings.dataBits;
    dcb.Parity = settings.parity ? EVENPARITY : NOPARITY;
    dcb.fParity = settings.parity ? TRUE : FALSE;
    dcb.StopBits = settings.twoStopBits ? TWOSTOPBITS : ONESTOPBIT;
    dcb.fDtrControl = settings.dtr ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    dcb.fRtsControl = settings.rts ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    if (!SetCommState(port->handle, &dcb)) return fail(GetLastError());
    port->dcb = dcb;
    port->haveDcb = true;
    return true;
}

bool serialGetTimeouts(SerialPort* port, Timeouts& timeouts) {
    if (invalid(port)) return fail(ERROR_INVALID_HANDLE);
    COMMTIMEOUTS t{};
    if (!GetCommTimeouts(port->handle, &t)) return fail(GetLastError());
    timeouts.readInterval = t.ReadIntervalTimeout;
    timeouts.readTotalMultiplier = t.ReadTotalTimeoutMultiplier;
    timeouts.readTotalConstant = t.ReadTotalTimeoutConstant;
    timeouts.writeTotalMultiplier = t.WriteTotalTimeoutMultiplier;
    timeouts.writeTotalConstant = t.WriteTotalTimeoutConstant;
    return true;
}

bool serialSetTimeouts(SerialPort* port, const Timeouts& timeouts) {
    if (invalid(port)) return fail(ERROR_INVALID_HANDLE);
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = timeouts.readInterval;
    t.ReadTotalTimeoutMultiplier = timeouts.readTotalMultiplier;
    t.ReadTotalTimeoutConstant = timeouts.readTotalConstant;
    t.WriteTotalTimeoutMultiplier = timeouts.writeTotalMultiplier;
    t.WriteTotalTimeoutConstant = timeouts.writeTotalConstant;
    if (!SetCommTimeouts(port->handle, &t)) return fail(GetLastError());
    return true;
}

bool serialPurge(SerialPort* port) {
    if (invalid(port)) return fail(ERROR_INVALID_HANDLE);
    // Clear the queues only: the abort flags would also cancel the I/O of
    // other threads.
    if (!PurgeComm(port->handle, PURGE_TXCLEAR | PURGE_RXCLEAR)) return fail(GetLastError());
    return true;
}

int serialQueuedInput(SerialPort* port) {
    if (invalid(port)) {
        fail(ERROR_INVALID_HANDLE);
        return -1;
    }
    // Also clears a line error (framing, overrun), which would otherwise
    // stop all further I/O on the port.
    DWORD errors = 0;
    COMSTAT status{};
    if (!ClearCommError(port->handle, &errors, &status)) {
        fail(GetLastError());
        return -1;
    }
    return status.cbInQue > INT_MAX ? INT_MAX : static_cast<int>(status.cbInQue);
}

void serialCancelWaits(SerialPort* port) {
    if (invalid(port)) return;
    port->cancelled.store(true);
    // Cuts short a read that already waits in the driver.
    CancelIoEx(port->handle, nullptr);
}

bool serialWaitInput(SerialPort* port, uint32_t timeoutMs) {
    // Looking once a millisecond, as the receive loop always did: cheap on an
    // idle line, and a port that fails (unplugged) costs no more, since the
    // sleep comes before the next look either way.
    const uint32_t start = nowMs();
    for (;;) {
        if (port != nullptr && port->cancelled.load()) return false;
        if (port != nullptr && serialQueuedInput(port) > 0) return true;
        if (static_cast<uint32_t>(nowMs() - start) >= timeoutMs) return false;
        Sleep(1);
    }
}

bool serialRead(SerialPort* port, uint8_t* buffer, uint32_t capacity, uint32_t* got) {
    if (got != nullptr) *got = 0;
    if (invalid(port) || buffer == nullptr || got == nullptr || capacity == 0)
        return fail(ERROR_INVALID_PARAMETER);
    if (port->cancelled.load()) return true;  // as a time-out
    // ReadFile waits until it has all it asked for or a time-out runs out:
    // ask for what the queue holds, or for one byte when it holds none.
    const int queued = serialQueuedInput(port);
    const DWORD ask = queued > 0 ? (static_cast<uint32_t>(queued) < capacity ? static_cast<DWORD>(queued) : capacity) : 1;
    DWORD count = 0;
    if (!ReadFile(port->handle, buffer, ask, &count, nullptr)) {
        const DWORD err = GetLastError();
        if (err == ERROR_OPERATION_ABORTED && port->cancelled.load()) return true;
        return fail(err);
    }
    *got = count;
    return true;
}

bool serialWrite(SerialPort* port, const uint8_t* data, uint32_t count, uint32_t* written) {
    if (written != nullptr) *written = 0;
    if (invalid(port) || (data == nullptr && count > 0)) return fail(ERROR_INVALID_PARAMETER);
    DWORD done = 0;
    const BOOL ok = WriteFile(port->handle, data, count, &done, nullptr);
    const DWORD err = ok ? ERROR_SUCCESS : GetLastError();
    if (written != nullptr) *written = done;
    if (!ok) return fail(err);
    // The write time-out ran out with part of the frame still queued: the
    // frame is incomplete on the line, which is a failed write.
    if (done < count) return fail(ERROR_TIMEOUT);
    return true;
}

// A COM port that went away is not opened again here yet: its handle stays
// until Disconnect, and the connection waits, as cheaply as on an idle line.
bool serialHungUp(SerialPort*) { return false; }

void serialDrop(SerialPort*) {}

bool serialReopen(SerialPort* port, uint32_t waitMs) {
    const uint32_t start = nowMs();
    while (static_cast<uint32_t>(nowMs() - start) < waitMs) {
        if (port != nullptr && port->cancelled.load()) break;
        Sleep(10);
    }
    return fail(ERROR_NOT_SUPPORTED);
}

}  // namespace korvane::platform
