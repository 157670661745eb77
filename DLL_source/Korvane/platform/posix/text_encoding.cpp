// Multibyte text on POSIX: the encoding of the process's LC_CTYPE.
#include <cwchar>

#include "platform/platform.h"

namespace korvane::platform {

bool multibyteToWide(const char* text, size_t length, wchar_t* out, size_t capacity, size_t* count) {
    std::mbstate_t state{};
    size_t n = 0;
    for (size_t pos = 0; pos < length; ++n) {
        if (n == capacity) return false;
        const size_t used = std::mbrtowc(&out[n], text + pos, length - pos, &state);
        // (size_t)-1: an invalid sequence; (size_t)-2: the text ends inside a
        // character; 0: a NUL inside the text.
        if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2) || used == 0) return false;
        pos += used;
    }
    if (!std::mbsinit(&state)) return false;
    *count = n;
    return true;
}

}  // namespace korvane::platform
