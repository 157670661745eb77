// The DLL's entry point. It connects nothing and starts nothing; it only
// notes when the process ends, because the library's static objects are
// destroyed after that note and must not wait for threads that are gone.
#include <windows.h>

#include <atomic>

#include "platform/platform.h"

namespace korvane::platform {

namespace {
std::atomic<bool> g_terminating{false};
}

bool processTerminating() { return g_terminating.load(); }

}  // namespace korvane::platform

// The C runtime calls this before it destroys the DLL's static objects. A
// detach with a non-null reserved argument is the process ending: Windows has
// stopped every other thread already. (An ordinary FreeLibrary cannot unload
// the library while one of its threads runs: each holds a reference.)
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH && reserved != nullptr)
        korvane::platform::g_terminating.store(true);
    return TRUE;
}
