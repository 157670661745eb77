// Putting the PC to sleep. The system's way is the login manager's Suspend
// call on the system bus; tests put a handler of their own in its place, so
// that no test ever suspends the machine it runs on.
#pragma once

#include <functional>

class QDBusConnection;

namespace korvane::utility {

// Asks for sleep (hibernate false) or hibernation; callable from any
// thread, and it blocks that thread until the request is answered. force
// and disableWakeEvents are accepted for the caller's sake: the login
// manager never asks anybody here, and it keeps the wake events as they
// are. True when the request was accepted.
bool setSuspendState(bool hibernate, bool force, bool disableWakeEvents);

using SuspendHandler = std::function<bool(bool hibernate, bool force, bool disableWakeEvents)>;

// Replaces the handler; an empty function restores the system's.
void setSuspendHandler(SuspendHandler handler);

// The system's way over a given bus: the login manager's Suspend (or
// Hibernate) call on org.freedesktop.login1, not interactive, so that no
// password dialog can hold it up. True only for a method reply; a bus that
// is not connected or an error reply (refused, nobody there, time-out) is a
// failure. setSuspendState uses it with the system bus.
bool requestSleepFromLoginManager(const QDBusConnection& bus, bool hibernate);

}  // namespace korvane::utility
