// The steps behind Get_BIOS_Version and Get_BIOS_Version_W, each on its own
// and free of the platform, so that they can be tested and fuzzed without a
// real table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvane::smbios {

// Offset, in the BIOS Information structure, of the BIOS Version string's number.
inline constexpr size_t kBiosVersionOffset = 5;

// Size of the narrow buffer that the wide variant fills first.
inline constexpr size_t kNarrowVersionBuffer = 1000;

// The BIOS Version text of a raw table: the string named at offset 5 of the
// first BIOS Information structure. False when the table holds no such
// structure or the structure is too short to name the string.
bool biosVersionOf(const uint8_t* table, size_t length, std::string_view* version);

// Stores text and its NUL when both fit into buffer (size bytes); otherwise
// false with the buffer untouched.
bool storeNarrow(std::string_view text, char* buffer, int size);

// Converts the NUL-terminated text from the system's multibyte encoding
// (platform::multibyteToWide: bytes one to one in the "C" locale, U+FFFD for
// an invalid sequence) into buffer (size characters), NUL included. False
// with the buffer untouched when the text's length in bytes is not below
// size, or when the text is not shorter than kNarrowVersionBuffer.
bool storeWide(const char* text, wchar_t* buffer, unsigned size);

}  // namespace korvane::smbios
