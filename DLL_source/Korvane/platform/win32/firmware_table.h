// The raw SMBIOS structure table through the firmware-table interface
// (GetSystemFirmwareTable with the provider 'RSMB'): the same table that WMI
// hands out, read without COM. The SMBIOS reader falls back on it when WMI
// answers without a table.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvane::platform::win32 {

// Size of the header in front of the table: calling method, major and minor
// SMBIOS version, DMI revision, then the table's length (32 bits, little
// endian).
inline constexpr size_t kRawSmbiosHeader = 8;

// Takes the table out of what the interface returned (size bytes at raw) and
// copies it into buffer. Returns its length, 0 when raw holds no table (too
// short for the header, a length that runs past the data, a length of 0),
// or -1 when the table is larger than capacity.
long tableOfRawSmbios(const uint8_t* raw, size_t size, uint8_t* buffer, size_t capacity);

// Reads the table through the interface. Same results as tableOfRawSmbios;
// 0 when the system has none.
long readFirmwareTable(uint8_t* buffer, size_t capacity);

}  // namespace korvane::platform::win32
