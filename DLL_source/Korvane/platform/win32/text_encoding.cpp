// Multibyte text on Windows: the system's ANSI code page.
#include <windows.h>

#include <climits>

#include "platform/platform.h"

namespace korvane::platform {

bool multibyteToWide(const char* text, size_t length, wchar_t* out, size_t capacity, size_t* count) {
    // MultiByteToWideChar fails on a length of 0, so empty text is answered here as success with
    // no characters.
    if (length == 0) {
        *count = 0;
        return true;
    }
    if (length > INT_MAX || capacity > INT_MAX) return false;
    // With a capacity of 0 the call writes nothing and returns the length needed.
    const int n = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), out, static_cast<int>(capacity));
    if (n <= 0) return false;
    *count = static_cast<size_t>(n);
    return true;
}

}  // namespace korvane::platform
