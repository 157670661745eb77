// Work that threads other than the user-interface thread hand to it.
//
// The library calls the program's callbacks on a few threads of its own,
// but every window belongs to the user-interface thread. A callback
// therefore hands each window operation over and returns at once: it never
// waits for the user-interface thread, which may be inside a library call or
// showing a message box that waits for the user, so the library's next
// events are taken, and time-stamped, as they come. The work handed over
// from one thread runs in the order it was handed over, and no widget is
// ever touched from another thread.
#pragma once

#include <functional>

namespace korvane::utility {

// Queues work for the user-interface thread (also when called there) and
// returns. False, with nothing queued, when there is no application (any
// more); work still queued when the application goes is dropped.
bool postToUiThread(std::function<void()> work);

}  // namespace korvane::utility
