// Multibyte text on POSIX: the encoding of the calling thread's LC_CTYPE.
#include <clocale>
#include <cstring>
#include <cwchar>
#include <langinfo.h>

#include "platform/platform.h"

namespace korvane::platform {
namespace {

constexpr wchar_t kReplacement = 0xFFFD;

// The "C" (or "POSIX") locale, which a host that never calls setlocale runs
// in. Its conversion knows ASCII only and fails on every byte from 0x80, so
// such bytes are taken one to one instead, as a single-byte code page does.
bool inPlainLocale() {
#ifdef _NL_LOCALE_NAME
    const char* name = nl_langinfo(_NL_LOCALE_NAME(LC_CTYPE));  // the thread's locale, uselocale included
#else
    const char* name = std::setlocale(LC_CTYPE, nullptr);
#endif
    return name != nullptr && (std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0);
}

}  // namespace

bool multibyteToWide(const char* text, size_t length, wchar_t* out, size_t capacity, size_t* count) {
    size_t n = 0;
    if (inPlainLocale()) {
        if (length > capacity) return false;
        for (; n < length; ++n) out[n] = static_cast<wchar_t>(static_cast<unsigned char>(text[n]));
        *count = n;
        return true;
    }
    // Text from the firmware is not checked by anybody: a byte that is not
    // valid in the locale's encoding becomes U+FFFD and the conversion goes
    // on with the next byte, as does a character cut off by the text's end.
    std::mbstate_t state{};
    for (size_t pos = 0; pos < length; ++n) {
        if (n == capacity) return false;
        const size_t used = std::mbrtowc(&out[n], text + pos, length - pos, &state);
        if (used == static_cast<size_t>(-1)) {
            out[n] = kReplacement;
            state = std::mbstate_t{};
            ++pos;
        } else if (used == static_cast<size_t>(-2)) {
            out[n] = kReplacement;
            pos = length;
        } else {
            pos += used == 0 ? 1 : used;  // 0: a NUL inside the text, stored as such
        }
    }
    *count = n;
    return true;
}

}  // namespace korvane::platform
