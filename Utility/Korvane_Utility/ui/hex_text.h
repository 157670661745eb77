// The value of a hexadecimal text as the technician types it into a write
// field: "0xFF", "FF", "ff" and "0XfF" all mean 255.
//
// Free of Qt and of any state, so that a fuzz target can call it alone.
#pragma once

#include <string_view>

namespace korvane::utility {

// Each character at position k of the n characters adds its digit value
// times 16^(n - k - 1) when it is one of 0-9, A-F or a-f; any other
// character adds nothing but still takes its place. So a leading "0x" adds
// nothing and leaves the digits after it in their places, "0x1G" is 0x10,
// and the empty text is 0. The sum wraps modulo 2^32 like the 32-bit int
// arithmetic the rule was made for (callers keep only the low bits), so any
// length is safe.
int hexTextValue(std::string_view text);

}  // namespace korvane::utility
