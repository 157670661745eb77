// The error code behind lastError(), kept per thread.
//
// Each platform function stores GetLastError() at the point where it fails,
// so that the calls made while cleaning up (CloseHandle, the C runtime, ...)
// cannot overwrite the reason the caller will be told.
#pragma once

#include <cstdint>

namespace korvane::platform::win32 {

// Records err as the calling thread's last failure and returns false, so a
// failing function can end with `return fail(GetLastError());`.
bool fail(uint32_t err);

}  // namespace korvane::platform::win32
