/*
 * Carries one command at a time to the peer over a serial port and waits for its one-line answer.
 * Callers share a single connection, opened on first use. If opening fails, the reason is kept and
 * returned as an "error" reply to every exchange, which peer() turns into a test failure.
 */
#include "peer_line.h"

#include <windows.h>

#include <mutex>

#include <gtest/gtest.h>

namespace korvane::wine {
namespace {

constexpr const char* kControlPort = "\\\\.\\COM7";
constexpr ULONGLONG kReplyTimeoutMs = 10000;

class ControlLine {
public:
    ControlLine() {
        handle_ = CreateFileA(kControlPort, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle_ == INVALID_HANDLE_VALUE) {
            why_ = "cannot open the control line COM7 (error " + std::to_string(GetLastError()) +
                   "): run the tests through tools/windows";
            return;
        }
        // Read first, so that fields not set below keep the driver's values.
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        GetCommState(handle_, &dcb);
        dcb.BaudRate = CBR_115200;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fParity = FALSE;
        dcb.fOutxCtsFlow = dcb.fOutxDsrFlow = dcb.fOutX = dcb.fInX = FALSE;
        SetCommState(handle_, &dcb);
        COMMTIMEOUTS t{};
        // A read that finds nothing succeeds with zero bytes after 500 ms, which lets exchange()
        // look at its deadline.
        t.ReadTotalTimeoutConstant = 500;  // one byte; the reply's deadline is kept below
        t.WriteTotalTimeoutConstant = 2000;
        SetCommTimeouts(handle_, &t);
    }

    std::string exchange(const std::string& command) {
        // Held from the write through the reply, so concurrent callers cannot take each other's
        // answers.
        std::lock_guard lock(mutex_);
        if (handle_ == INVALID_HANDLE_VALUE) return "error " + why_;
        const std::string line = command + "\n";
        DWORD written = 0;
        if (!WriteFile(handle_, line.data(), static_cast<DWORD>(line.size()), &written, nullptr) ||
            written != line.size())
            return "error cannot write to the control line";
        std::string reply;
        const ULONGLONG start = GetTickCount64();
        // Checked only between reads, so a silent peer costs up to about 10.5 s: 10000 ms plus one
        // last read.
        while (GetTickCount64() - start < kReplyTimeoutMs) {
            char c = 0;
            DWORD got = 0;
            if (!ReadFile(handle_, &c, 1, &got, nullptr)) return "error cannot read from the control line";
            if (got == 0 || c == '\r') continue;
            if (c == '\n') return reply;
            reply += c;
        }
        return "error no reply from the peer to: " + command;
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    std::string why_;
    std::mutex mutex_;
};

ControlLine& controlLine() {
    static ControlLine line;
    return line;
}

}  // namespace

std::string peerReply(const std::string& command) { return controlLine().exchange(command); }

std::string peer(const std::string& command) {
    const std::string reply = peerReply(command);
    if (reply == "ok") return {};
    // The space is part of the match: "ok 3 0" yields "3 0".
    if (reply.rfind("ok ", 0) == 0) return reply.substr(3);
    ADD_FAILURE() << "peer command \"" << command << "\" answered: " << reply;
    return {};
}

}  // namespace korvane::wine
