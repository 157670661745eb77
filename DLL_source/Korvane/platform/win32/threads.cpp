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
    HMODULE module = nullptr;
};

namespace {

using win32::fail;

// A reference to the module this code is in (the DLL, or the program it is
// linked into), taken for a thread before it starts. The thread gives it
// back with FreeLibraryAndExitThread as its very last act, so the module
// stays mapped while any of its threads runs: a host's FreeLibrary meanwhile
// returns at once, and the module goes with its last thread, which leaves
// the unmapped code without returning into it. The detach code therefore
// never waits for a thread of ours, which would need the loader lock to end.
HMODULE holdModule() {
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCWSTR>(&holdModule), &module);
    return module;
}

[[noreturn]] void endThreadAndRelease(HMODULE module) { FreeLibraryAndExitThread(module, 0); }

unsigned __stdcall runJoinable(void* raw) {
    auto* t = static_cast<Thread*>(raw);
    const HMODULE module = t->module;  // t is freed by the joiner once we end
    t->fn(t->arg);
    if (module != nullptr) endThreadAndRelease(module);
    return 0;
}

struct DetachedStart {
    void (*fn)(void*);
    void* arg;
    HMODULE module;
};

unsigned __stdcall runDetached(void* raw) {
    const DetachedStart start = *static_cast<DetachedStart*>(raw);
    delete static_cast<DetachedStart*>(raw);
    start.fn(start.arg);
    if (start.module != nullptr) endThreadAndRelease(start.module);
    return 0;
}

void releaseModule(HMODULE module) {
    if (module != nullptr) FreeLibrary(module);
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
    t->module = holdModule();
    SetLastError(0);
    const uintptr_t handle = _beginthreadex(nullptr, 0, runJoinable, t, 0, &t->id);
    if (handle == 0) {
        fail(beginThreadError());
        releaseModule(t->module);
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
    auto* start = new DetachedStart{fn, arg, holdModule()};
    SetLastError(0);
    const uintptr_t handle = _beginthreadex(nullptr, 0, runDetached, start, 0, nullptr);
    if (handle == 0) {
        const uint32_t err = beginThreadError();
        releaseModule(start->module);
        delete start;
        return fail(err);
    }
    // Nobody waits for it: the thread ends on its own, the handle goes now.
    CloseHandle(reinterpret_cast<HANDLE>(handle));
    return true;
}

// Windows processes do not fork.
void threadAbandon(Thread* thread) {
    if (thread == nullptr) return;
    CloseHandle(thread->handle);
    delete thread;
}

void atForkChild(void (*)()) {}

}  // namespace korvane::platform
