#include "ui/hex_text.h"

#include <cstdint>

namespace korvane::utility {

namespace {
// The digit value of c, or 0 for a character that is no hexadecimal digit.
uint32_t digitValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<uint32_t>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<uint32_t>(c - 'a' + 10);
    return 0;
}
}  // namespace

int hexTextValue(std::string_view text) {
    // Shifting the sum by one place per character gives every character its
    // power of 16 in one pass; unsigned arithmetic wraps where int would
    // overflow, with the same low bits.
    uint32_t value = 0;
    for (const char c : text) value = value * 16u + digitValue(c);
    return static_cast<int>(value);
}

}  // namespace korvane::utility
