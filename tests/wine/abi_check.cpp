// The calling conventions of the DLL's interface, checked by the compiler:
// host programs call the exports as __cdecl and the library calls the
// callbacks as __stdcall. On x86-64 there is one convention and both hold
// trivially; on i686 a wrong macro in the header breaks this build.
#include <type_traits>

#include "Korvane.h"

static_assert(std::is_same_v<decltype(&Connect), int(__cdecl*)(void)>);
static_assert(std::is_same_v<decltype(&RegisterKeyCallBackFunction), void(__cdecl*)(KeyCallback)>);
static_assert(std::is_same_v<KeyCallback, void(__stdcall*)(void)>);
static_assert(std::is_same_v<SystemAlarmCallback, void(__stdcall*)(int)>);
static_assert(std::is_same_v<BatteryCallback, void(__stdcall*)(int)>);
static_assert(std::is_same_v<PortChangeCallback, void(__stdcall*)(int)>);
