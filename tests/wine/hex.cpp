// hex() of the Linux test fixture (testing/board_fixture.h), for the core's
// own test files that run here unchanged: the fixture's source file also
// holds the POSIX-only parts, which a Windows program cannot link.
#include <cstdlib>

#include "testing/board_fixture.h"

namespace korvane::testing {

std::vector<uint8_t> hex(const char* text) {
    std::vector<uint8_t> bytes;
    for (const char* p = text; *p != '\0';) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(p, &end, 16);
        if (end == p) {
            ++p;
            continue;
        }
        bytes.push_back(static_cast<uint8_t>(v));
        p = end;
    }
    return bytes;
}

}  // namespace korvane::testing
