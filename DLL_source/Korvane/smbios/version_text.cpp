#include "smbios/version_text.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "platform/platform.h"

#include "smbios/smbios_table.h"

namespace korvane::smbios {

bool biosVersionOf(const uint8_t* table, size_t length, std::string_view* version) {
    Structure bios;
    if (!findStructure(table, length, kBiosInformation, &bios)) return false;
    uint8_t number = 0;
    if (!bios.formattedByte(kBiosVersionOffset, &number)) return false;
    *version = bios.string(number);
    return true;
}

bool storeNarrow(std::string_view text, char* buffer, int size) {
    if (buffer == nullptr || size <= 0 || text.size() >= static_cast<size_t>(size)) return false;
    std::copy(text.begin(), text.end(), buffer);  // the empty text has no data pointer
    buffer[text.size()] = '\0';
    return true;
}

bool storeWide(const char* text, wchar_t* buffer, unsigned size) {
    if (text == nullptr || buffer == nullptr) return false;
    const size_t length = std::strlen(text);
    if (length >= size || length >= kNarrowVersionBuffer) return false;

    // Convert into a local buffer first: a conversion that fails halfway
    // through must not leave a half-written text with the caller. A
    // multibyte text never has more characters than bytes, so the result
    // fits both buffers.
    wchar_t wide[kNarrowVersionBuffer];
    size_t count = 0;
    if (!platform::multibyteToWide(text, length, wide, kNarrowVersionBuffer - 1, &count)) return false;
    wide[count] = L'\0';
    std::wmemcpy(buffer, wide, count + 1);
    return true;
}

}  // namespace korvane::smbios
