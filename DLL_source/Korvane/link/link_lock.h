// LinkLock: the library's one lock. A request holds it from before its frame
// is written until its answer or its time-out, so requests never overlap on
// the line. It is re-entrant because the battery-pack exports take it and then
// run the relay transaction, which takes it again.
#pragma once

#include <mutex>

namespace korvane::link {

std::recursive_mutex& linkLock();

using LinkGuard = std::lock_guard<std::recursive_mutex>;

}  // namespace korvane::link
