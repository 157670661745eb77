// The PoE port change's acknowledgements. The MCU wants one for every port
// change it reports, after any request on the line and never inside one. The
// receive thread asks for it: it goes out at once when the line is free
// (taken without waiting), else when the holder of LinkLock lets go. No
// thread is started for it, so it never depends on one being available.
#pragma once

#include <cstdint>

namespace korvane::link {

// On the receive thread, for each port change.
void acknowledgePortChange();

// Acknowledgements that did not fit the bound since the last call (for the
// trace line that reports dropped events).
unsigned takeDroppedAcknowledgements();

}  // namespace korvane::link
