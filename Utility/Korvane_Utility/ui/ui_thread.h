// Work that threads other than the user-interface thread hand to it.
//
// The library calls the program's callbacks on short-lived threads of its
// own, but every window belongs to the user-interface thread. A callback
// therefore hands each window operation over and waits until it has run:
// the callback keeps its order, and no widget is ever touched from another
// thread.
#pragma once

#include <functional>

namespace korvane::utility {

// Runs work on the user-interface thread and returns once it has run; on
// that thread itself it runs at once. Waits while the user-interface thread
// is busy (inside a library call, for instance). False, with nothing run,
// when there is no application (any more).
bool runOnUiThread(const std::function<void()>& work);

}  // namespace korvane::utility
