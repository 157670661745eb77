// The library's trace sink on Windows.
//
// Before the first traceOpen the trace goes to the process's standard output
// handle; traceOpen opens the console's screen buffer ("CONOUT$") for the
// library rather than taking over standard output (the host's may be
// redirected or in use, and closing the trace must never close it), and
// traceClose closes that handle. A process without a console has no trace
// while connected.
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

#include <cstring>

#include "platform/platform.h"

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
HANDLE g_console = INVALID_HANDLE_VALUE;  // while Open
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
            return g_console;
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

// Closes the console handle, or leaves that to the writer if it is writing
// to it right now.
int closeConsole() {
    if (g_console == INVALID_HANDLE_VALUE) return -1;
    if (g_writing && g_writingTo == g_console) g_retired = g_console;
    else CloseHandle(g_console);
    g_console = INVALID_HANDLE_VALUE;
    return 0;
}

}  // namespace

void traceOpen() {
    Guard guard;
    settleQueue();
    closeConsole();
    g_console = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
    g_phase = Phase::Open;
}

int traceClose() {
    Guard guard;
    settleQueue();
    const int result = g_phase == Phase::Open ? closeConsole() : -1;
    g_phase = Phase::Closed;
    return result;
}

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
