// WaitOnAddress and WakeByAddressAll, looked up at run time: they are in
// Windows 8 and later (KernelBase.dll), and the DLL imports nothing beyond
// the classic system DLLs. Without them a wait sleeps a millisecond and
// returns; its caller looks at the word again, as the loops once a
// millisecond did before.
#include "platform/wait_word.h"

#include <windows.h>

namespace korvane::platform {

namespace {

using WaitOnAddressFn = BOOL(WINAPI*)(volatile VOID*, PVOID, SIZE_T, DWORD);
using WakeByAddressAllFn = VOID(WINAPI*)(PVOID);

struct AddressWaits {
    WaitOnAddressFn wait = nullptr;
    WakeByAddressAllFn wake = nullptr;
};

template <typename Fn>
Fn lookUp(HMODULE module, const char* name) {
    // Through a plain function pointer type, which any function pointer may be cast to.
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

const AddressWaits& addressWaits() {
    static const AddressWaits waits = [] {
        AddressWaits found;
        if (HMODULE module = GetModuleHandleW(L"kernelbase.dll")) {
            found.wait = lookUp<WaitOnAddressFn>(module, "WaitOnAddress");
            found.wake = lookUp<WakeByAddressAllFn>(module, "WakeByAddressAll");
        }
        if (!found.wait || !found.wake) found = AddressWaits{};
        return found;
    }();
    return waits;
}

}  // namespace

void waitWord(std::atomic<uint32_t>& word, uint32_t expected, uint64_t timeoutUs) {
    const AddressWaits& waits = addressWaits();
    // Whole milliseconds, rounded up: never shorter than asked.
    const uint64_t ms = (timeoutUs + 999) / 1000;
    if (!waits.wait) {
        Sleep(ms > 0 ? 1 : 0);
        return;
    }
    const DWORD wait = ms >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(ms);
    waits.wait(reinterpret_cast<volatile VOID*>(&word), &expected, sizeof expected, wait);
}

void wakeWord(std::atomic<uint32_t>& word) {
    if (const WakeByAddressAllFn wake = addressWaits().wake) wake(reinterpret_cast<PVOID>(&word));
}

}  // namespace korvane::platform
