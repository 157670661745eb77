// One program per COM port, also where the driver does not enforce the
// share mode of 0 that the port is opened with (Wine's serial ports).
#pragma once

#include <windows.h>

namespace korvane::platform::win32 {

// Claims port n for this open: a named mutex "Global\Korvane.COMn" that
// exists while the claim does. Its existence is the claim, not its
// ownership: ownership belongs to a thread and would be given up (the mutex
// "abandoned") when the thread that connected ends, while the connection
// lives on. The global namespace, since the port is the machine's: a
// service in session 0 and a program on the desktop share it. The handle,
// or null with the reason in *error: ERROR_ACCESS_DENIED when another open
// holds the port (what Windows gives for a port open elsewhere), including
// a holder whose mutex this user may not open.
HANDLE claimPort(unsigned number, DWORD* error);

// Gives the claim up (null: nothing to give up).
void releasePort(HANDLE claim);

}  // namespace korvane::platform::win32
