// The error code behind lastError(), kept per thread.
//
// Each platform function stores errno at the point where it fails, so that
// the libc calls made while cleaning up (close, free, ...) cannot overwrite
// the reason the caller will be told.
#pragma once

namespace korvane::platform::posix {

// Records err as the calling thread's last failure and returns false, so a
// failing function can end with `return fail(errno);`.
bool fail(int err);

}  // namespace korvane::platform::posix
