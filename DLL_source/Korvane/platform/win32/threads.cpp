// Threads through the C runtime's _beginthreadex, so that the runtime's
// per-thread data is set up for the code that runs on them.
#include <windows.h>
#include <process.h>

#include "platform/platform.h"
#include "platform/win32/last_error.h"

namespace korvane::platform {

struct Thread {
    HANDLE handle = nullptr;
    unsigned id = 0;
    void (*fn)(void*) = nullptr;
    void* arg = nullptr;
};

namespace {

using win32::fail;

unsigned __stdcall runJoinable(void* raw) {
    auto* t = static_cast<Thread*>(raw);
    t->fn(t->arg);
    return 0;
}

struct DetachedStart {
    void (*fn)(void*);
    void* arg;
};

unsigned __stdcall runDetached(void* raw) {
    const DetachedStart start = *static_cast<DetachedStart*>(raw);
    delete static_cast<DetachedStart*>(raw);
    start.fn(start.arg);
    return 0;
}

// _beginthreadex reports its failures through errno, and sets the Windows
// error only when CreateThread itself refused.
uint32_t beginThreadError() {
    const DWORD err = GetLastError();
    return err != 0 ? err : ERROR_NOT_ENOUGH_MEMORY;
}

}  // namespace

Thread* threadStart(void (*fn)(void*), void* arg) {
    if (fn == nullptr) {
        fail(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* t = new Thread;
    t->fn = fn;
    t->arg = arg;
    SetLastError(0);
    const uintptr_t handle = _beginthreadex(nullptr, 0, runJoinable, t, 0, &t->id);
    if (handle == 0) {
        fail(beginThreadError());
        delete t;
        return nullptr;
    }
    t->handle = reinterpret_cast<HANDLE>(handle);
    return t;
}

bool threadRaisePriority(Thread* thread, int* readBack) {
    if (thread == nullptr) return fail(ERROR_INVALID_PARAMETER);
    if (!SetThreadPriority(thread->handle, THREAD_PRIORITY_TIME_CRITICAL)) return fail(GetLastError());
    const int priority = GetThreadPriority(thread->handle);
    if (priority == THREAD_PRIORITY_ERROR_RETURN) return fail(GetLastError());
    if (readBack != nullptr) *readBack = priority;
    return true;
}

void threadJoin(Thread* thread) {
    if (thread == nullptr) return;
    WaitForSingleObject(thread->handle, INFINITE);
    CloseHandle(thread->handle);
    delete thread;
}

bool threadStartDetached(void (*fn)(void*), void* arg) {
    if (fn == nullptr) return fail(ERROR_INVALID_PARAMETER);
    auto* start = new DetachedStart{fn, arg};
    SetLastError(0);
    const uintptr_t handle = _beginthreadex(nullptr, 0, runDetached, start, 0, nullptr);
    if (handle == 0) {
        const uint32_t err = beginThreadError();
        delete start;
        return fail(err);
    }
    // Nobody waits for it: the thread ends on its own, the handle goes now.
    CloseHandle(reinterpret_cast<HANDLE>(handle));
    return true;
}

}  // namespace korvane::platform
