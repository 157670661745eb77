#include "smbios/version_text.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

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

    // Convert into a local buffer first: an invalid sequence halfway through
    // must not leave a half-written text with the caller. A multibyte text
    // never has more characters than bytes, so the result fits both buffers.
    wchar_t wide[kNarrowVersionBuffer];
    std::mbstate_t state{};
    size_t count = 0;
    for (size_t pos = 0; pos < length; ++count) {
        const size_t used = std::mbrtowc(&wide[count], text + pos, length - pos, &state);
        // (size_t)-1: invalid sequence; (size_t)-2: the text ends inside a
        // character; 0 cannot happen before strlen's NUL.
        if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2) || used == 0) {
            return false;
        }
        pos += used;
    }
    if (!std::mbsinit(&state)) return false;
    wide[count] = L'\0';
    std::wmemcpy(buffer, wide, count + 1);
    return true;
}

}  // namespace korvane::smbios
