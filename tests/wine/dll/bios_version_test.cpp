// The BIOS version through the DLL: the same answer narrow and wide, with
// or without a connection.
//
// tools/windows gives Wine a DMI description of its own and names the BIOS
// version in it in KORVANE_WINE_BIOS_VERSION: then both exports must return
// exactly that text. Without it (Wine on a machine without a DMI
// description) there is no table, and both return 0 with the caller's
// buffer left as it was.
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

#include "link_fixture.h"

namespace korvane::wine {
namespace {

struct Answer {
    bool narrowOk;
    std::string narrow;
    bool wideOk;
    std::wstring wide;
    bool operator==(const Answer&) const = default;
};

// The texts are ASCII here: each wide character is shown as it is.
void PrintTo(const Answer& a, std::ostream* os) {
    *os << "{" << a.narrowOk << " \"" << a.narrow << "\", " << a.wideOk << " L\"";
    for (wchar_t c : a.wide) *os << static_cast<char>(c);
    *os << "\"}";
}

// Asks both exports with buffers of the given sizes, filled with '~'
// beforehand: a failed call must leave them so, a good one ends the text
// with a NUL inside the buffer.
Answer askBiosVersion(int narrowSize = 128, unsigned wideSize = 128) {
    char narrow[128];
    wchar_t wide[128];
    std::memset(narrow, '~', sizeof narrow);
    std::wmemset(wide, L'~', 128);
    Answer a;
    a.narrowOk = Get_BIOS_Version(narrow, narrowSize);
    a.wideOk = Get_BIOS_Version_W(wide, wideSize);
    a.narrow = a.narrowOk ? std::string(narrow, strnlen(narrow, sizeof narrow)) : std::string(narrow, 4);
    a.wide = a.wideOk ? std::wstring(wide, wcsnlen(wide, 128)) : std::wstring(wide, 4);
    return a;
}

std::wstring widened(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

const char* injectedVersion() { return std::getenv("KORVANE_WINE_BIOS_VERSION"); }

TEST_F(FreshBoardTest, TheBiosVersionIsTheSameNarrowAndWideWithOrWithoutAConnection) {
    const Answer before = askBiosVersion();
    if (const char* injected = injectedVersion()) {
        EXPECT_EQ(before, (Answer{true, injected, true, widened(injected)}));
    } else if (before.narrowOk) {
        EXPECT_TRUE(before.wideOk);
        EXPECT_EQ(before.wide, widened(before.narrow));
    } else {
        EXPECT_EQ(before, (Answer{false, "~~~~", false, L"~~~~"}));
    }
    ASSERT_EQ(Connect(), 1);
    EXPECT_EQ(askBiosVersion(), before);
    Disconnect();
    EXPECT_EQ(askBiosVersion(), before);
}

// The text and its NUL must fit: one character less is refused, and the
// buffer is left as it was.
TEST_F(FreshBoardTest, TheInjectedBiosVersionComesBackOnlyIntoABufferThatHoldsItAndItsNul) {
    const char* injected = injectedVersion();
    if (injected == nullptr) GTEST_SKIP() << "no DMI description was given to Wine";
    const size_t n = std::strlen(injected);
    ASSERT_LT(n, 127u);
    const int narrow = static_cast<int>(n);
    const auto wide = static_cast<unsigned>(n);
    EXPECT_EQ(askBiosVersion(narrow + 1, wide + 1), (Answer{true, injected, true, widened(injected)}));
    EXPECT_EQ(askBiosVersion(narrow, wide), (Answer{false, "~~~~", false, L"~~~~"}));
}

}  // namespace
}  // namespace korvane::wine
