#include "platform/win32/port_claim.h"

#include <string>

namespace korvane::platform::win32 {

HANDLE claimPort(unsigned number, DWORD* error) {
    const std::wstring name = L"Global\\Korvane.COM" + std::to_wstring(number);
    const HANDLE claim = CreateMutexW(nullptr, FALSE, name.c_str());
    if (claim == nullptr) {
        // Another user's claim, which this one may not open, is a claim too.
        *error = GetLastError();
        return nullptr;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(claim);
        *error = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    return claim;
}

void releasePort(HANDLE claim) {
    if (claim != nullptr) CloseHandle(claim);
}

}  // namespace korvane::platform::win32
