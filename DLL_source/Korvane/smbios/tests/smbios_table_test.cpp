// The walk over a raw table and the string lookup, on synthesized tables,
// well-formed and malformed. Every fixture is walked from a heap block of
// exactly its size, so a read past the table fails under the sanitizer.
#include "smbios/smbios_table.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "smbios/version_text.h"
#include "smbios/tests/table_fixture.h"

namespace korvane::smbios {
namespace {

using testing::biosInformation;
using testing::biosInformationArea;
using testing::Bytes;
using testing::concat;
using testing::endOfTable;
using testing::ExactCopy;
using testing::smbiosStructure;
using testing::systemInformation;

// One row of the test table. The version is compared only where found is true, so rows that expect
// no structure leave it empty.
struct VersionCase {
    const char* name;
    Bytes table;
    bool found;
    std::string version;
};

// Separates two outcomes that are easy to confuse: a BIOS structure whose version string is
// missing is found with empty text, while a table without a whole BIOS structure gives false.
// Callers can tell the two apart only by the return value.
TEST(BiosVersionOf, FindsTheVersionOrReportsNone) {
    const Bytes system = systemInformation();
    const Bytes board = testing::baseboardInformation();
    const Bytes bios = biosInformation("V1.23");
    const Bytes end = endOfTable();
    // 1500 characters exceed kNarrowVersionBuffer (1000). The lookup returns a view and has no
    // such limit; storeWide is where long text is turned away.
    const std::string longVersion(1500, 'L');

    const VersionCase cases[] = {
        {"BIOS structure after others", concat({system, board, bios, end}), true, "V1.23"},
        {"BIOS structure first", concat({bios, system, end}), true, "V1.23"},
        {"version string number 0", concat({system, biosInformation("unused", 0), end}), true, ""},
        {"version number past the last string", concat({biosInformation("x", 9), end}), true, ""},
        {"BIOS structure without strings", concat({smbiosStructure(0, biosInformationArea(2), {}), end}), true, ""},
        {"first of two BIOS structures", concat({biosInformation("FIRST"), biosInformation("SECOND"), end}), true,
         "FIRST"},
        {"no end-of-table after the BIOS structure", concat({system, bios}), true, "V1.23"},
        {"version longer than 999 characters", concat({biosInformation(longVersion), end}), true, longVersion},
        {"OEM types 128 to 255 before the BIOS structure",
         concat({smbiosStructure(128, {0, 0, 0, 0}, {"oem a"}), smbiosStructure(200, Bytes(12, 0), {}),
                 smbiosStructure(255, {0x00, 0x12, 0x00, 0x00}, {"x", "y"}), bios, end}),
         true, "V1.23"},

        {"no BIOS structure", concat({system, board, end}), false, ""},
        // Zero bytes after the real table look like a type-0 structure of
        // length 0; they must not pass for a BIOS structure.
        {"no BIOS structure, zero padding after the table", concat({system, Bytes(64, 0)}), false, ""},
        {"no BIOS structure, no end-of-table", concat({system, board}), false, ""},
        {"BIOS structure after the end-of-table", concat({system, end, bios}), false, ""},
        {"empty table", {}, false, ""},
        {"shorter than a header", {0, 0x12, 0}, false, ""},
        {"truncated inside the BIOS strings", Bytes(bios.begin(), bios.end() - 3), false, ""},
        {"truncated inside the BIOS formatted area", Bytes(bios.begin(), bios.begin() + 10), false, ""},
        {"BIOS formatted length runs past the end",
         concat({system, smbiosStructure(0, biosInformationArea(2), {}, 0xF0)}), false, ""},
        {"earlier formatted length runs past the end",
         concat({smbiosStructure(1, {1, 2, 3, 4}, {"x"}, 0xFF), bios, end}), false, ""},
        {"earlier formatted length below the header", concat({smbiosStructure(1, {}, {}, 2), bios, end}), false,
         ""},
        {"BIOS formatted area too short to hold the version number",
         concat({smbiosStructure(0, {1}, {"Vendor", "V"}), end}), false, ""},
    };
    for (const VersionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to outlive the checks below, because a version that is found is a view into this
        // block and not a string of its own.
        const ExactCopy table(c.table);
        // Preset to a text no row expects, so a lookup that returns true without setting the
        // version fails even in the rows that expect empty text.
        std::string_view version = "untouched";
        ASSERT_EQ(biosVersionOf(table.data.get(), table.size, &version), c.found);
        if (c.found) {
            EXPECT_EQ(version, c.version);
        }
    }
}

// The length of 100 claims bytes that are not there: the null pointer alone must decide, before
// anything is read.
TEST(BiosVersionOf, NullTableIsNoTable) {
    std::string_view version;
    EXPECT_FALSE(biosVersionOf(nullptr, 100, &version));
}

TEST(FindStructure, ViewCoversExactlyTheStructure) {
    const Bytes system = systemInformation();
    const Bytes board = testing::baseboardInformation();
    const Bytes end = endOfTable();
    // With these fixtures the system structure takes 35 bytes and the board 21, so the board
    // starts at 35 and the BIOS structure at 56. The latter takes 45 bytes, which puts the 6-byte
    // end marker at 101 of 107.
    const ExactCopy table(concat({system, board, biosInformation("V"), end}));

    struct Expected {
        uint8_t type;
        size_t offset;
        size_t formattedLength;
        size_t size;
    };
    // Counted from the back, so the expectation holds whatever the length of the BIOS structure in
    // between.
    const size_t endOffset = table.size - end.size();
    const Expected expected[] = {
        {1, 0, 8, system.size()},
        {2, system.size(), 8, board.size()},
        {kEndOfTable, endOffset, 4, 6},  // the end marker itself can be looked for
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(static_cast<int>(e.type));
        Structure s;
        ASSERT_TRUE(findStructure(table.data.get(), table.size, e.type, &s));
        EXPECT_EQ(s.bytes, table.data.get() + e.offset);
        EXPECT_EQ(s.type(), e.type);
        EXPECT_EQ(s.formattedLength, e.formattedLength);
        EXPECT_EQ(s.size, e.size);
    }
    Structure s;
    // Type 3 is not in the table, so the walk has to stop at the end marker and report nothing.
    EXPECT_FALSE(findStructure(table.data.get(), table.size, 3, &s));
}

TEST(FindStructure, NeverTakesAStructureOf64000BytesOrMore) {
    // Only reachable with a range larger than the table buffer (as a fuzzer
    // passes); the limit still holds.
    for (const size_t stringLength : {kTableCapacity - 100, kTableCapacity + 100}) {
        SCOPED_TRACE(stringLength);
        // The structure is 20 bytes longer than its string: 4 of header, 14 of formatted area and
        // two NULs. The two rounds therefore give kTableCapacity - 80, which is found, and
        // kTableCapacity + 120, which is not.
        const ExactCopy table(smbiosStructure(0, biosInformationArea(1), {std::string(stringLength, 'v')}));
        Structure s;
        EXPECT_EQ(findStructure(table.data.get(), table.size, kBiosInformation, &s), table.size < kTableCapacity);
    }
}

TEST(StructureString, CountsFromOneAndGivesEmptyTextOutsideTheSet) {
    // The formatted area is 6 bytes, and the strings follow as A, BC and DEF with a NUL after each
    // and one more to close the set. Numbers 4 and 255 must stop at that closing NUL.
    const ExactCopy bytes(smbiosStructure(9, {0, 0}, {"A", "BC", "DEF"}));
    Structure s;
    ASSERT_TRUE(findStructure(bytes.data.get(), bytes.size, 9, &s));
    const std::pair<unsigned, const char*> cases[] = {{0, ""}, {1, "A"}, {2, "BC"}, {3, "DEF"}, {4, ""}, {255, ""}};
    for (const auto& [number, text] : cases) {
        EXPECT_EQ(s.string(number), text) << "string " << number;
    }

    // A structure without strings still ends in two NULs. Asking for string 1 must give empty text
    // and not run on past them.
    const ExactCopy none(smbiosStructure(9, {0, 0}, {}));
    ASSERT_TRUE(findStructure(none.data.get(), none.size, 9, &s));
    EXPECT_EQ(s.string(1), "");
}

// Cuts the table at each length from 0 to the whole. The system structure is 35 bytes and the BIOS
// structure 49, so lengths 0 to 83 must find nothing and 84 to 90 must find the version.
TEST(BiosVersionOf, EveryPrefixOfATableIsSafe) {
    const Bytes system = systemInformation();
    const Bytes bios = biosInformation("V1.23");
    const Bytes full = concat({system, bios, endOfTable()});
    const size_t biosEnd = system.size() + bios.size();
    for (size_t length = 0; length <= full.size(); ++length) {
        SCOPED_TRACE(length);
        const ExactCopy table(Bytes(full.begin(), full.begin() + static_cast<long>(length)));
        std::string_view version;
        const bool found = biosVersionOf(table.data.get(), table.size, &version);
        // The BIOS structure counts only once its closing NUL is inside the range; the end marker
        // after it is not needed.
        EXPECT_EQ(found, length >= biosEnd);
        if (found) {
            EXPECT_EQ(version, "V1.23");
        }
    }
}

TEST(BiosVersionOf, DamagedTablesStayInsideTheTable) {
    // Random damage to a good table: whatever the walk makes of it, it ends
    // and anything it finds lies inside the table.
    const Bytes good = concat({systemInformation(), smbiosStructure(200, Bytes(6, 0), {"oem"}),
                               biosInformation("V1.23"), endOfTable()});
    // The fixed seed gives the same sequence of damage on each run, so a failing round can be
    // repeated.
    std::mt19937 random(20240314);
    for (int round = 0; round < 4000; ++round) {
        Bytes damaged = good;
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < edits; ++i) damaged[random() % damaged.size()] = static_cast<uint8_t>(random());
        // The remainder runs from 0 to the full size, both included, so a table may lose its tail,
        // vanish or stay whole, but does not grow.
        damaged.resize(random() % (damaged.size() + 1));
        const ExactCopy table(damaged);
        std::string_view version;
        // Empty text need not point into the table, so its address is not checked.
        if (biosVersionOf(table.data.get(), table.size, &version) && !version.empty()) {
            const auto* first = reinterpret_cast<const uint8_t*>(version.data());
            ASSERT_GE(first, table.data.get());
            // The end of the view may equal the end of the table but not pass it.
            ASSERT_LE(first + version.size(), table.data.get() + table.size);
        }
    }
}

}  // namespace
}  // namespace korvane::smbios
