/*
 * Keeps each thread's last failure code until its next fail(), as success clears nothing, and
 * copies it to errno on request.
 */
#include "platform/posix/last_error.h"

#include <cerrno>

#include "platform/platform.h"

namespace korvane::platform {
namespace {
thread_local int t_lastError = 0;
}

bool posix::fail(int err) {
    t_lastError = err;
    return false;
}

int lastError() { return t_lastError; }

void publishLastError() { errno = t_lastError; }

}  // namespace korvane::platform
