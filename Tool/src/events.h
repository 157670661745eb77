// `korvane watch`: the board's events, one line each as they arrive.
#pragma once

#include "commands.h"

namespace korvane::tool {

// Connects, prints every event until SIGINT or SIGTERM, disconnects. With
// options.suspendOnSleepKey the sleep key also asks the login manager to
// suspend this PC.
int watchEvents(Context& context);

}  // namespace korvane::tool
