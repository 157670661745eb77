// smbiosReadTable over a private /sys/firmware that holds a fixture (or not).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "smbios/tests/firmware_sandbox.h"

namespace korvane::platform {
namespace {

using korvane::testing::FirmwareFixture;

// The i / 251 term breaks the 256-byte repeat of i * 7: byte 0 is 0, while byte 256 is 1792 + 1,
// stored as 1. A block copied to the wrong offset therefore shows up.
std::vector<uint8_t> pattern(size_t length) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return bytes;
}

TEST(SmbiosReadTable, ReadsTheWholeFileOrSaysWhy) {
    struct Case {
        const char* name;
        FirmwareFixture fixture;
        size_t capacity;
        long expected;  // the result; when positive, that many bytes of the fixture arrive
    };
    // Sizes 64 and 65 against a capacity of 64 pin the limit: an exact fit is read, one byte more
    // gives -1. An empty, missing or unreadable file gives 0.
    const Case cases[] = {
        {"small table", FirmwareFixture::file(pattern(100)), 64000, 100},
        {"table larger than one read", FirmwareFixture::file(pattern(300000)), 400000, 300000},
        {"table exactly the capacity", FirmwareFixture::file(pattern(64)), 64, 64},
        {"table one byte over the capacity", FirmwareFixture::file(pattern(65)), 64, -1},
        {"table far over the capacity", FirmwareFixture::file(pattern(70000)), 64000, -1},
        {"any table with no capacity", FirmwareFixture::file(pattern(1)), 0, -1},
        {"empty file", FirmwareFixture::file({}), 64, 0},
        {"no file", FirmwareFixture::missing(), 64, 0},
        {"unreadable (a directory)", FirmwareFixture::directory(), 64, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t capacity = c.capacity;
        const std::vector<uint8_t>& table = c.fixture.table;
        RUN_WITH_FIRMWARE(output, c.fixture, [capacity, &table] {
            // The extra byte also keeps buffer[capacity] valid when the capacity is 0.
            std::vector<uint8_t> buffer(capacity + 1, 0xEE);  // one guard byte past the capacity
            const long length = smbiosReadTable(buffer.data(), capacity);
            std::string report = std::to_string(length);
            if (buffer[capacity] != 0xEE) report += " wrote past the capacity";
            if (length > 0) {
                // The size check comes first so that equal never runs past the end of table.
                const bool same = static_cast<size_t>(length) <= table.size() &&
                                  std::equal(table.begin(), table.begin() + length, buffer.begin());
                report += same ? " same bytes" : " other bytes";
            }
            return report;
        });
        // A row expecting 100 needs exactly "100 same bytes"; one expecting -1 needs just "-1", so
        // a touched guard byte fails either.
        EXPECT_EQ(output, std::to_string(c.expected) + (c.expected > 0 ? " same bytes" : ""));
    }
}

}  // namespace
}  // namespace korvane::platform
