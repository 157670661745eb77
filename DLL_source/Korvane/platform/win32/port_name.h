// Which device a COM port name opens, and which port KORVANE_PORT names.
#pragma once

#include <string>

namespace korvane::platform::win32 {

// "COMn" or "\\.\COMn", any case, n from 1 to 255: true with *number = n.
bool parseComName(const char* name, unsigned* number);

// The name CreateFile opens port n by: "COMn" reaches only COM1 to COM9,
// "\\.\COMn" every port.
std::string comDevice(unsigned number);

// The board's MCU UART is COM6. A bench may have it elsewhere (a USB adapter
// on COM3): KORVANE_PORT, read at each open so that a program may change it
// between two connections, then names the port. Returns true when the
// variable is set; *number is then the port it names, or 0 when it names
// none (the value is not a COM port name).
bool boardPortVariable(unsigned* number);

}  // namespace korvane::platform::win32
