// The PoE port change's acknowledgements. The MCU wants one for every port
// change it reports, after any request on the line and never inside one:
// the line's scheduler says when one may go (line_gate.h). No thread is
// started for it, so it never depends on one being available.
#pragma once

namespace korvane::link {

// On the thread that read the port change: it goes out as soon as no
// request is on the line.
void acknowledgePortChange();

// Acknowledgements that did not fit the bound since the last call (for the
// trace line that reports dropped events).
unsigned takeDroppedAcknowledgements();

// True while acknowledgements wait for the line.
bool acknowledgementsWaiting();

// Writes one acknowledgement, when the scheduler says the line is free for
// it (the gate's mutex held).
void writeAcknowledgement();

}  // namespace korvane::link
