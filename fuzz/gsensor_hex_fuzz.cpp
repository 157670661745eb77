// Fuzz target for the G-Sensor page's hexadecimal text rule: any text at all,
// as a technician might type or paste it into the write field.
//
// Besides running clean under the sanitizers, the value must be the rule's:
// the sum over the characters of digit value times 16 to the power of the
// places after it, in 32-bit arithmetic. It is computed here the long way,
// from the last character back, independently of the page's one-pass form.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "ui/hex_text.h"

namespace {

uint32_t digit(char c) {
    if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
    if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    if (c >= 'A' && c <= 'F') return static_cast<uint32_t>(c - 'A' + 10);
    return 0;  // any other character is worth nothing but keeps its place
}

uint32_t byTheRule(std::string_view text) {
    uint32_t sum = 0, power = 1;
    for (size_t k = text.size(); k-- > 0;) {
        sum += digit(text[k]) * power;
        power *= 16u;
    }
    return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const int value = korvane::utility::hexTextValue(text);
    if (static_cast<uint32_t>(value) != byTheRule(text)) {
        std::fprintf(stderr, "gsensor_hex_fuzz: %u, but the rule gives %u\n", static_cast<unsigned>(value),
                     static_cast<unsigned>(byTheRule(text)));
        std::abort();
    }
    return 0;
}
