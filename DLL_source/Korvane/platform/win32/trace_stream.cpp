// The library's trace sink on Windows.
//
// Before the first traceOpen the trace goes to the process's standard output
// handle; traceOpen opens a handle of the library's own on what
// KORVANE_TRACE names, and traceClose closes that handle. By default that is
// the console's screen buffer ("CONOUT$") rather than standard output (the
// host's may be redirected or in use, and closing the trace must never
// close it); a process without a console then has no trace while
// connected. "stderr" and "fd:N" (a descriptor of the C runtime the library
// uses) are duplicates of the host's handles; a file is opened for
// appending.
//
// The trace must never hold up the link, but a console on hold (a selection
// in its window) or a pipe nobody reads blocks WriteFile, and neither has a
// non-blocking write (overlapped I/O needs a handle opened for it, which
// neither the console nor an inherited pipe is). So a thread of the
// library's own does the writing: a caller copies its text into a ring and
// waits at most kTraceWaitMs for it to be written, which keeps the trace in
// step with the calls while the sink keeps up. A caller that ran out of that
// time marks the sink stalled: from then on callers queue their text without
// waiting while the ring has room, and give up text that finds none, until
// the writer has caught up with everything queued.
//
// The writer starts with the first text and ends after some idle seconds.
// While it exists it holds a reference to the module it runs in, given
// back as it ends (FreeLibraryAndExitThread), so that a host unloading the
// library never pulls the code from under it. Text still queued for a sink
// that is closed or replaced is given up with that sink.
#include <windows.h>

#include <io.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/trace_target.h"

namespace korvane::platform {
namespace {

enum class Phase { StandardOutput, Open, Closed };

// Larger than any unit (the longest frame's trace is about 6 KB) several
// times over.
constexpr size_t kRingSize = 64 * 1024;
constexpr DWORD kWriterIdleMs = 5000;

SRWLOCK g_lock = SRWLOCK_INIT;
CONDITION_VARIABLE g_textQueued = CONDITION_VARIABLE_INIT;  // the writer waits on it
CONDITION_VARIABLE g_progress = CONDITION_VARIABLE_INIT;    // callers wait on it

// Everything below is guarded by g_lock, except the ring bytes the writer
// is writing: callers never touch those until the writer is done with them.
Phase g_phase = Phase::StandardOutput;
// Whether text written now goes anywhere; read without the lock by every
// trace call, so that a trace going nowhere costs one load.
std::atomic<bool> g_wanted{true};
HANDLE g_sink = INVALID_HANDLE_VALUE;  // while Open
bool g_chosenNowhere = false;          // while Open: "off" asked for no trace
char g_ring[kRingSize];
uint64_t g_queued = 0;   // bytes ever queued
uint64_t g_done = 0;     // bytes ever written or given up
bool g_stalled = false;
bool g_writerRunning = false;
bool g_writing = false;                  // the writer is in WriteFile...
uint64_t g_writingFrom = 0;              // ...with the ring's text from here on...
HANDLE g_writingTo = nullptr;            // ...to this handle
HANDLE g_retired = INVALID_HANDLE_VALUE;  // closed, but the writer still writes to it: it closes it

class Guard {
public:
    Guard() { AcquireSRWLockExclusive(&g_lock); }
    ~Guard() { ReleaseSRWLockExclusive(&g_lock); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
};

bool usable(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }

HANDLE currentSink() {
    switch (g_phase) {
        case Phase::StandardOutput:
            return GetStdHandle(STD_OUTPUT_HANDLE);
        case Phase::Open:
            return g_sink;
        case Phase::Closed:
            break;
    }
    return INVALID_HANDLE_VALUE;
}

size_t ringFree() {
    const uint64_t oldestInUse = g_writing ? g_writingFrom : g_done;
    return kRingSize - static_cast<size_t>(g_queued - oldestInUse);
}

void writeAll(HANDLE sink, const char* text, size_t length) {
    while (length > 0 && usable(sink)) {
        DWORD written = 0;
        if (!WriteFile(sink, text, static_cast<DWORD>(length), &written, nullptr) || written == 0) return;
        text += written;
        length -= written;
    }
}

DWORD WINAPI writerMain(void* module) {
    AcquireSRWLockExclusive(&g_lock);
    for (;;) {
        while (g_queued == g_done) {
            if (!SleepConditionVariableSRW(&g_textQueued, &g_lock, kWriterIdleMs, 0) && g_queued == g_done) {
                g_writerRunning = false;
                ReleaseSRWLockExclusive(&g_lock);
                FreeLibraryAndExitThread(static_cast<HMODULE>(module), 0);
            }
        }
        const uint64_t from = g_done;
        const size_t at = static_cast<size_t>(from % kRingSize);
        const size_t length = static_cast<size_t>(g_queued - from) < kRingSize - at
                                  ? static_cast<size_t>(g_queued - from)
                                  : kRingSize - at;
        const HANDLE sink = currentSink();
        g_writing = true;
        g_writingFrom = from;
        g_writingTo = sink;
        ReleaseSRWLockExclusive(&g_lock);
        writeAll(sink, g_ring + at, length);
        AcquireSRWLockExclusive(&g_lock);
        g_writing = false;
        g_writingTo = nullptr;
        if (g_retired != INVALID_HANDLE_VALUE) {
            CloseHandle(g_retired);
            g_retired = INVALID_HANDLE_VALUE;
        }
        if (g_done == from) g_done = from + length;  // else it was given up meanwhile
        if (g_done == g_queued) g_stalled = false;
        WakeAllConditionVariable(&g_progress);
    }
}

bool startWriter() {
    if (g_writerRunning) return true;
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&writerMain),
                            &module))
        return false;
    const HANDLE thread = CreateThread(nullptr, 0, writerMain, module, 0, nullptr);
    if (thread == nullptr) {
        FreeLibrary(module);
        return false;
    }
    CloseHandle(thread);
    g_writerRunning = true;
    return true;
}

// Waits for the writer's next progress until the deadline; false once it
// has passed.
bool waitForProgress(uint64_t deadlineUs) {
    const uint64_t now = nowUs();
    if (now >= deadlineUs) return false;
    SleepConditionVariableSRW(&g_progress, &g_lock, static_cast<DWORD>((deadlineUs - now + 999) / 1000), 0);
    return true;
}

uint64_t deadlineFromNow() { return nowUs() + uint64_t{kTraceWaitMs} * 1000; }

// Before the sink changes: lets the writer finish what is queued, within
// the usual time, and gives up the rest.
void settleQueue() {
    const uint64_t deadline = deadlineFromNow();
    while (g_done < g_queued && waitForProgress(deadline)) {
    }
    g_done = g_queued;
    g_stalled = false;
    WakeAllConditionVariable(&g_progress);
}

// Closes the sink's handle, or leaves that to the writer if it is writing
// to it right now.
int closeSink() {
    const bool chosenNowhere = g_chosenNowhere;
    g_chosenNowhere = false;
    if (g_sink == INVALID_HANDLE_VALUE) return chosenNowhere ? 0 : -1;
    if (g_writing && g_writingTo == g_sink) g_retired = g_sink;
    else CloseHandle(g_sink);
    g_sink = INVALID_HANDLE_VALUE;
    return 0;
}

// KORVANE_TRACE as the process's environment holds it now (the C runtime's
// copy would miss what the host set after it started), in UTF-16, the
// environment's own form, so that a file name outside the ANSI code page
// survives; false when unset.
bool traceVariable(std::wstring* value) {
    value->assign(64, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD n = GetEnvironmentVariableW(L"KORVANE_TRACE", value->data(), static_cast<DWORD>(value->size()));
        if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
        if (n < value->size()) {
            value->resize(n);
            return true;
        }
        value->assign(n, L'\0');  // n counts the terminating zero here
    }
}

// The value in UTF-8, to be parsed (its keywords are ASCII) and shown; a
// lone surrogate becomes U+FFFD here, while the file is opened by the value
// itself.
std::string utf8(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), n, nullptr, nullptr);
    return text;
}

// The one line on standard error. Written directly: it comes once, at a
// Connect that names an unusable sink.
void reportUnusable(const char* value, const char* why) {
    const std::string line = traceTargetProblem(value, why) + "\r\n";
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (usable(error)) writeAll(error, line.data(), line.size());
}

HANDLE duplicateForUs(HANDLE host) {
    HANDLE own = INVALID_HANDLE_VALUE;
    if (!usable(host) ||
        !DuplicateHandle(GetCurrentProcess(), host, GetCurrentProcess(), &own, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return INVALID_HANDLE_VALUE;
    return own;
}

HANDLE openTarget() {
    std::wstring wide;
    const bool set = traceVariable(&wide);
    const std::string value = utf8(wide);
    const TraceTarget target = parseTraceTarget(set ? value.c_str() : nullptr);
    char why[48];
    switch (target.kind) {
        case TraceTarget::Kind::Off:
            g_chosenNowhere = true;
            return INVALID_HANDLE_VALUE;
        case TraceTarget::Kind::StandardOutput:
            return CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        case TraceTarget::Kind::StandardError:
            return duplicateForUs(GetStdHandle(STD_ERROR_HANDLE));
        case TraceTarget::Kind::Descriptor: {
            const HANDLE host = reinterpret_cast<HANDLE>(_get_osfhandle(target.descriptor));
            const HANDLE own = duplicateForUs(host);
            if (own == INVALID_HANDLE_VALUE) reportUnusable(value.c_str(), "Bad file descriptor");
            return own;
        }
        case TraceTarget::Kind::Path: {
            const HANDLE file = CreateFileW(wide.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file == INVALID_HANDLE_VALUE) {
                std::snprintf(why, sizeof why, "CreateFile failed with error %lu", GetLastError());
                reportUnusable(value.c_str(), why);
            }
            return file;
        }
        case TraceTarget::Kind::Invalid:
            break;
    }
    reportUnusable(value.c_str(), nullptr);
    return INVALID_HANDLE_VALUE;
}

}  // namespace

void traceOpen() {
    Guard guard;
    settleQueue();
    closeSink();
    g_sink = openTarget();
    g_phase = Phase::Open;
    g_wanted.store(usable(g_sink), std::memory_order_relaxed);
}

int traceClose() {
    Guard guard;
    settleQueue();
    const int result = g_phase == Phase::Open ? closeSink() : -1;
    g_phase = Phase::Closed;
    g_wanted.store(false, std::memory_order_relaxed);
    return result;
}

bool traceWanted() { return g_wanted.load(std::memory_order_relaxed); }

size_t traceWrite(const char* text, size_t length) {
    Guard guard;
    if (length == 0 || !usable(currentSink())) return length;  // nowhere to go, by design
    if (length > kRingSize) return 0;
    const uint64_t deadline = g_stalled ? 0 : deadlineFromNow();
    while (ringFree() < length) {
        if (!waitForProgress(deadline)) {
            g_stalled = true;
            return 0;
        }
    }
    if (!startWriter()) return 0;
    const size_t at = static_cast<size_t>(g_queued % kRingSize);
    const size_t first = length < kRingSize - at ? length : kRingSize - at;
    std::memcpy(g_ring + at, text, first);
    std::memcpy(g_ring, text + first, length - first);
    g_queued += length;
    const uint64_t end = g_queued;
    WakeConditionVariable(&g_textQueued);
    while (g_done < end) {
        if (!waitForProgress(deadline)) {
            g_stalled = true;
            break;
        }
    }
    return length;
}

}  // namespace korvane::platform
