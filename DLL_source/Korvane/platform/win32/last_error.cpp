#include "platform/win32/last_error.h"

#include <windows.h>

#include "platform/platform.h"

namespace korvane::platform {
namespace {
thread_local uint32_t t_lastError = 0;
}

bool win32::fail(uint32_t err) {
    t_lastError = err;
    return false;
}

// The library prints it with %d, as Windows programs print GetLastError().
int lastError() { return static_cast<int>(t_lastError); }

void publishLastError() { SetLastError(t_lastError); }

}  // namespace korvane::platform
