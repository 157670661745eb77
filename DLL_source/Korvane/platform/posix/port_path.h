// Where the board's port names lead on this platform.
#pragma once

#include <string>

namespace korvane::platform::posix {

// The board's MCU UART is COM6. Its device is not the same on every board
// (another ttyS, a USB serial adapter, the simulator's pseudo-terminal), so
// KORVANE_PORT may name it. It is read at each open: a program may change it
// between two connections.
inline constexpr unsigned kBoardPortNumber = 6;
inline constexpr const char* kBoardPortVariable = "KORVANE_PORT";

// "COMn" and "\\.\COMn" name /dev/ttyS(n-1); COM6 names the device in
// KORVANE_PORT when that is set, even to nothing (which no open accepts).
// False for a name that is no COM port.
bool windowsNameToPath(const char* name, std::string* path);

}  // namespace korvane::platform::posix
