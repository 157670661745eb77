// The control line to the native peer (COM7): the test program inside Wine
// steers the simulated board on COM6 through it.
#pragma once

#include <string>

namespace korvane::wine {

// Sends one control command and returns the peer's reply line ("ok ..." or
// "error ..."), or "error ..." when the line cannot be used.
std::string peerReply(const std::string& command);

// The part after "ok" of the reply; records a test failure (and returns
// an empty text) unless the peer answered ok.
std::string peer(const std::string& command);

}  // namespace korvane::wine
