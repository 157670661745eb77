// The size rules of the two exports and the wide conversion, on their own.
#include "smbios/version_text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace korvane::smbios {
namespace {

TEST(StoreNarrow, TextAndNulMustFit) {
    const std::string v31(31, 'a');
    const std::string v32(32, 'b');
    struct Case {
        std::string text;
        int size;
        bool stored;
    };
    const Case cases[] = {
        {v31, 32, true}, {v32, 32, false}, {v32, 33, true}, {"", 1, true}, {"", 0, false}, {"x", -5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.text.size() << " characters, size " << c.size);
        std::string buffer(64, '#');
        ASSERT_EQ(storeNarrow(c.text, buffer.data(), c.size), c.stored);
        if (c.stored) {
            EXPECT_EQ(std::string(buffer.c_str()), c.text);
        } else {
            EXPECT_EQ(buffer, std::string(64, '#'));
        }
    }
    EXPECT_FALSE(storeNarrow("x", nullptr, 32));
}

// Sets LC_CTYPE for one test and puts the previous one back.
class CtypeLocale {
public:
    explicit CtypeLocale(const char* name) : saved_(std::setlocale(LC_CTYPE, nullptr)) {
        ok_ = std::setlocale(LC_CTYPE, name) != nullptr;
    }
    ~CtypeLocale() { std::setlocale(LC_CTYPE, saved_.c_str()); }
    bool ok() const { return ok_; }

private:
    std::string saved_;
    bool ok_ = false;
};

// Plain ASCII converts the same in every system encoding (the locale a
// process starts with, or a Windows ANSI code page).
TEST(StoreWide, AsciiConvertsInTheSystemsOwnEncoding) {
    std::wstring buffer(64, L'#');
    ASSERT_TRUE(storeWide("BIOS 1.07.42", buffer.data(), 13));
    EXPECT_EQ(std::wstring(buffer.c_str()), L"BIOS 1.07.42");
    EXPECT_FALSE(storeWide("BIOS 1.07.42", buffer.data(), 12));
}

TEST(StoreWide, SizeCountsBytesAndBadSequencesBecomeReplacementCharacters) {
    CtypeLocale utf8("C.UTF-8");
    if (!utf8.ok()) GTEST_SKIP() << "locale C.UTF-8 is not available";

    const std::string tooLong(kNarrowVersionBuffer, 'x');
    struct Case {
        const char* name;
        std::string text;
        unsigned size;
        bool stored;
        std::wstring wide;
    };
    const Case cases[] = {
        {"ASCII, one more than its length", "V1.23", 6, true, L"V1.23"},
        {"ASCII, size equal to its length", "V1.23", 5, false, L""},
        {"empty text", "", 1, true, L""},
        {"size 0", "", 0, false, L""},
        // "R\u00e9v 2" has 5 characters in 6 bytes: the rule counts bytes.
        {"two-byte character, size by characters", "R\xc3\xa9v 2", 6, false, L""},
        {"two-byte character, size by bytes", "R\xc3\xa9v 2", 7, true, L"R\u00e9v 2"},
        {"invalid byte", "bad \xff!", 16, true, L"bad \ufffd!"},
        {"invalid bytes in a row", "\xc3\xc3\xa9\xff", 16, true, L"\ufffd\u00e9\ufffd"},
        {"text ends inside a character", "cut \xc3", 16, true, L"cut \ufffd"},
        {"longer than the narrow buffer", tooLong, 2000, false, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring buffer(2000, L'#');
        ASSERT_EQ(storeWide(c.text.c_str(), buffer.data(), c.size), c.stored);
        if (c.stored) {
            EXPECT_EQ(std::wstring(buffer.c_str()), c.wide);
        } else {
            EXPECT_EQ(buffer, std::wstring(2000, L'#'));
        }
    }
    EXPECT_FALSE(storeWide("x", nullptr, 32));
}

#ifndef _WIN32
// The locale of a host that never calls setlocale knows ASCII only; there
// each byte is the character of its value, as in a single-byte code page.
// (Windows converts with the ANSI code page whatever the C locale.)
TEST(StoreWide, InThePlainLocalesEveryByteIsTheCharacterOfItsValue) {
    for (const char* name : {"C", "POSIX"}) {
        SCOPED_TRACE(name);
        CtypeLocale plain(name);
        ASSERT_TRUE(plain.ok());
        std::wstring buffer(16, L'#');
        ASSERT_TRUE(storeWide("V\xa9 \x80\xff", buffer.data(), 6));
        EXPECT_EQ(std::wstring(buffer.c_str()), L"V\u00a9 \u0080\u00ff");
        EXPECT_FALSE(storeWide("V\xa9 \x80\xff", buffer.data(), 5));  // the size still counts bytes
    }
}
#endif

}  // namespace
}  // namespace korvane::smbios
