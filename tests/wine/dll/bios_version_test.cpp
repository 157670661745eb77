// The BIOS version through the DLL: the same answer narrow and wide, with
// or without a connection. Where WMI delivers no table (Wine 8), both
// exports return 0 and leave the caller's buffer as it was.
#include <cstring>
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

Answer askBiosVersion() {
    char narrow[128];
    wchar_t wide[128];
    std::memset(narrow, 0x7E, sizeof narrow);
    std::wmemset(wide, L'~', 128);
    Answer a;
    a.narrowOk = Get_BIOS_Version(narrow, sizeof narrow);
    a.wideOk = Get_BIOS_Version_W(wide, 128);
    // A failed call leaves the buffer untouched; a good one ends the text
    // with a NUL inside the buffer.
    a.narrow = a.narrowOk ? std::string(narrow, strnlen(narrow, sizeof narrow)) : std::string(narrow, 4);
    a.wide = a.wideOk ? std::wstring(wide, wcsnlen(wide, 128)) : std::wstring(wide, 4);
    return a;
}

TEST_F(FreshBoardTest, TheBiosVersionIsTheSameNarrowAndWideWithOrWithoutAConnection) {
    const Answer before = askBiosVersion();
    EXPECT_EQ(before.narrowOk, before.wideOk);
    if (before.narrowOk) {
        EXPECT_LT(before.narrow.size(), 128u);
        EXPECT_EQ(before.wide, std::wstring(before.narrow.begin(), before.narrow.end()));
    } else {
        EXPECT_EQ(before.narrow, "~~~~");
        EXPECT_EQ(before.wide, L"~~~~");
    }
    ASSERT_EQ(Connect(), 1);
    EXPECT_EQ(askBiosVersion(), before);
    Disconnect();
    EXPECT_EQ(askBiosVersion(), before);
}

}  // namespace
}  // namespace korvane::wine
