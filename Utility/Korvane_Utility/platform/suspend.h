// Putting the PC to sleep. The system's way is the login manager's Suspend
// call on the system bus; tests put a handler of their own in its place, so
// that no test ever suspends the machine it runs on.
#pragma once

#include <functional>

namespace korvane::utility {

// Asks for sleep (hibernate false) or hibernation. force: do not ask the
// user; disableWakeEvents is accepted for the caller's sake but has no
// counterpart here. True when the request was accepted.
bool setSuspendState(bool hibernate, bool force, bool disableWakeEvents);

using SuspendHandler = std::function<bool(bool hibernate, bool force, bool disableWakeEvents)>;

// Replaces the handler; an empty function restores the system's.
void setSuspendHandler(SuspendHandler handler);

}  // namespace korvane::utility
