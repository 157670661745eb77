// The raw SMBIOS table through GetSystemFirmwareTable('RSMB').
#include "platform/win32/firmware_table.h"

#include <windows.h>

#include <cstring>
#include <vector>

namespace korvane::platform::win32 {

namespace {

constexpr DWORD kRawSmbiosProvider = 'R' << 24 | 'S' << 16 | 'M' << 8 | 'B';

}  // namespace

long tableOfRawSmbios(const uint8_t* raw, size_t size, uint8_t* buffer, size_t capacity) {
    if (raw == nullptr || size < kRawSmbiosHeader) return 0;
    const uint32_t length = uint32_t{raw[4]} | uint32_t{raw[5]} << 8 | uint32_t{raw[6]} << 16 | uint32_t{raw[7]} << 24;
    if (length == 0 || length > size - kRawSmbiosHeader) return 0;
    if (length > capacity) return -1;
    std::memcpy(buffer, raw + kRawSmbiosHeader, length);
    return static_cast<long>(length);
}

long readFirmwareTable(uint8_t* buffer, size_t capacity) {
    // The first call tells the size; the table cannot change in between,
    // but a second answer of another size is taken as no table.
    const UINT size = GetSystemFirmwareTable(kRawSmbiosProvider, 0, nullptr, 0);
    if (size == 0) return 0;
    std::vector<uint8_t> raw(size);
    if (GetSystemFirmwareTable(kRawSmbiosProvider, 0, raw.data(), size) != size) return 0;
    return tableOfRawSmbios(raw.data(), raw.size(), buffer, capacity);
}

}  // namespace korvane::platform::win32
