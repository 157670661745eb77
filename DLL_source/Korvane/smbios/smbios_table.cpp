#include "smbios/smbios_table.h"

#include <cstring>

namespace korvane::smbios {

namespace {

// Size of the structure that starts at s, of which `available` bytes lie in
// the table: the formatted area plus the string set up to and including the
// second of two consecutive NULs. False when the pair is not in the range.
bool structureSize(const uint8_t* s, size_t available, size_t formatted, size_t* size) {
    for (size_t i = formatted; i + 1 < available; ++i) {
        if (s[i] == 0 && s[i + 1] == 0) {
            *size = i + 2;
            return true;
        }
    }
    return false;
}

}  // namespace

bool Structure::formattedByte(size_t offset, uint8_t* value) const {
    if (offset >= formattedLength) return false;
    *value = bytes[offset];
    return true;
}

std::string_view Structure::string(unsigned n) const {
    if (n == 0) return {};
    // The string set lies in [formattedLength, size) and ends with a NUL, so
    // every memchr below finds its terminator inside the structure.
    const char* text = reinterpret_cast<const char*>(bytes);
    size_t pos = formattedLength;
    for (unsigned number = 1; pos < size && text[pos] != '\0'; ++number) {
        const char* end = static_cast<const char*>(std::memchr(text + pos, '\0', size - pos));
        const size_t length = static_cast<size_t>(end - (text + pos));
        if (number == n) return {text + pos, length};
        pos += length + 1;
    }
    return {};
}

bool findStructure(const uint8_t* table, size_t length, uint8_t type, Structure* found) {
    if (table == nullptr) return false;
    size_t p = 0;
    while (length - p >= kHeaderLength) {
        const uint8_t* s = table + p;
        const size_t available = length - p;
        const size_t formatted = s[1];
        if (formatted < kHeaderLength || formatted > available) return false;
        size_t size = 0;
        if (!structureSize(s, available, formatted, &size)) return false;
        if (s[0] == type) {
            if (size >= kTableCapacity) return false;
            *found = Structure{s, formatted, size};
            return true;
        }
        if (s[0] == kEndOfTable) return false;
        p += size;  // size >= formatted + 2 >= 6, and p + size <= length
    }
    return false;
}

}  // namespace korvane::smbios
