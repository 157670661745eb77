// Get_BIOS_Version and Get_BIOS_Version_W end to end, over a fixture table
// that the platform reads from a private /sys/firmware.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <string>
#include <vector>

#include "Korvane.h"
#include "platform/platform.h"
#include "smbios/smbios_table.h"
#include "smbios/tests/firmware_sandbox.h"
#include "smbios/tests/table_fixture.h"
#include "testing/board_fixture.h"
#include "testing/test_env.h"

namespace korvane::smbios {
namespace {

using testing::biosInformation;
using testing::Bytes;
using testing::concat;
using testing::endOfTable;
using testing::FirmwareFixture;
using testing::systemInformation;

const char* const kOverflowMessage =
    "Return global_buffer would overflow.  Abort initialization of raw SMBIOS data.\n";

// The outcome of one call as text: "1 <text>" on success, "0 untouched" or
// "0 changed" on failure, telling whether the buffer kept its filling.
std::string callNarrow(int size) {
    std::string buffer(size > 0 ? size : 1, '#');
    const std::string filling = buffer;
    if (Get_BIOS_Version(buffer.data(), size)) return "1 " + std::string(buffer.c_str());
    return buffer == filling ? "0 untouched" : "0 changed";
}

std::string callWide(unsigned size) {
    std::wstring buffer(size > 0 ? size : 1, L'#');
    const std::wstring filling = buffer;
    if (Get_BIOS_Version_W(buffer.data(), size)) {
        std::string narrow;  // the fixtures' versions are ASCII
        for (const wchar_t* c = buffer.c_str(); *c != L'\0'; ++c) narrow += static_cast<char>(*c);
        return "1 " + narrow;
    }
    return buffer == filling ? "0 untouched" : "0 changed";
}

// Runs code with the library's trace stream going into a file, and appends
// what was traced.
std::string withTrace(const std::function<std::string()>& code) {
    const int fd = ::open("/sys/firmware/trace.txt", O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) return "cannot redirect stdout";
    platform::traceOpen();
    std::string result = code();
    platform::traceClose();
    std::string traced;
    char chunk[512];
    ssize_t n;
    ::lseek(fd, 0, SEEK_SET);
    while ((n = ::read(fd, chunk, sizeof chunk)) > 0) traced.append(chunk, static_cast<size_t>(n));
    return result + "|trace:" + traced;
}

// A table of exactly `length` bytes: a BIOS structure, the end marker and
// zeros after it.
Bytes paddedTable(size_t length) {
    Bytes table = concat({biosInformation("V1.23"), endOfTable()});
    table.resize(length, 0);
    return table;
}

TEST(GetBiosVersion, ReadsThePlatformTable) {
    const Bytes system = systemInformation();
    const Bytes bios = biosInformation("V1.23");
    const Bytes end = endOfTable();
    const std::string v31(31, '1');
    const std::string v32(32, '2');
    const std::string none = "0 untouched|trace:";
    const std::string overflow = std::string("0 untouched|trace:") + kOverflowMessage;

    struct Case {
        const char* name;
        FirmwareFixture fixture;
        std::string expected;  // of Get_BIOS_Version with a 32-byte buffer
    };
    const Case cases[] = {
        {"BIOS structure after others", FirmwareFixture::file(concat({system, bios, end})), "1 V1.23|trace:"},
        {"31-character version", FirmwareFixture::file(concat({system, biosInformation(v31), end})),
         "1 " + v31 + "|trace:"},
        {"32-character version", FirmwareFixture::file(concat({system, biosInformation(v32), end})), none},
        {"version string number 0", FirmwareFixture::file(concat({biosInformation("x", 0), end})), "1 |trace:"},
        {"no BIOS structure", FirmwareFixture::file(concat({system, end})), none},
        {"truncated table", FirmwareFixture::file(concat({system, Bytes(bios.begin(), bios.end() - 4)})), none},
        {"no table file", FirmwareFixture::missing(), none},
        {"table unreadable", FirmwareFixture::directory(), none},
        {"empty table", FirmwareFixture::file({}), none},
        {"table of 63999 bytes", FirmwareFixture::file(paddedTable(kTableCapacity - 1)), "1 V1.23|trace:"},
        {"table of 64000 bytes", FirmwareFixture::file(paddedTable(kTableCapacity)), overflow},
        {"table of 70000 bytes", FirmwareFixture::file(paddedTable(70000)), overflow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RUN_WITH_FIRMWARE(output, c.fixture, [] { return withTrace([] { return callNarrow(32); }); });
        EXPECT_EQ(output, c.expected);
    }
}

TEST(GetBiosVersion, RefusesANullBuffer) {
    RUN_WITH_FIRMWARE(output, FirmwareFixture::file(concat({biosInformation("V1.23"), endOfTable()})), [] {
        return std::to_string(Get_BIOS_Version(nullptr, 32)) + std::to_string(Get_BIOS_Version_W(nullptr, 32)) +
               " " + callNarrow(32);
    });
    EXPECT_EQ(output, "00 1 V1.23");
}

TEST(GetBiosVersionW, SizeEdgeAndTheNarrowBufferLimit) {
    RUN_WITH_FIRMWARE(output, FirmwareFixture::file(concat({biosInformation("V1.23"), endOfTable()})), [] {
        return callWide(5) + "," + callWide(6) + "," + callWide(0);
    });
    EXPECT_EQ(output, "0 untouched,1 V1.23,0 untouched");

    // The wide variant fetches the text into a 1000-byte buffer first, so a
    // longer version is for the narrow export only.
    const std::string longVersion(1200, 'L');
    RUN_WITH_FIRMWARE(longOutput, FirmwareFixture::file(concat({biosInformation(longVersion), endOfTable()})),
                      [] { return callNarrow(2000) + "," + callWide(2000); });
    EXPECT_EQ(longOutput, "1 " + longVersion + ",0 untouched");
}

// A host that never calls setlocale runs in the "C" locale, where the
// conversion knows ASCII only; a version byte of 0x80 or above still gives
// a wide text, as the narrow export gives its bytes.
TEST(GetBiosVersionW, TakesBytesAbove0x7FInTheCLocale) {
    RUN_WITH_FIRMWARE(output, FirmwareFixture::file(concat({biosInformation("V\xa9"), endOfTable()})), [] {
        std::setlocale(LC_CTYPE, "C");
        std::wstring buffer(8, L'#');
        std::string result = std::to_string(Get_BIOS_Version_W(buffer.data(), 8));
        for (const wchar_t* c = buffer.c_str(); *c != L'\0'; ++c) {
            result += ' ';
            result += std::to_string(*c);
        }
        return result;
    });
    EXPECT_EQ(output, "1 86 169");  // 'V', U+00A9
}

// Where the table cannot be read, the kernel's decoded copy of the BIOS
// version stands in, under the same buffer rules; a table that can be read
// wins, even when it names no version.
TEST(GetBiosVersion, FallsBackToTheKernelsBiosVersion) {
    const Bytes table = concat({systemInformation(), biosInformation("TABLE"), endOfTable()});
    const std::string v31(31, 'k');
    const std::string v32(32, 'k');
    struct Case {
        const char* name;
        FirmwareFixture fixture;
        testing::RunAs runAs;
        std::string expected;  // narrow with 32 bytes, narrow with 6, wide with 6, wide with 5
    };
    const Case cases[] = {
        {"no table: the attribute", FirmwareFixture::missing().withBiosVersionFile("V9.87\n"), testing::RunAs::Self,
         "1 V9.87,1 V9.87,1 V9.87,0 untouched"},
        {"table root's only, as nobody", FirmwareFixture::file(table).rootOnly().withBiosVersionFile("V9.87\n"),
         testing::RunAs::Nobody, "1 V9.87,1 V9.87,1 V9.87,0 untouched"},
        {"table root's only, as root", FirmwareFixture::file(table).rootOnly().withBiosVersionFile("V9.87\n"),
         testing::RunAs::Self, "1 TABLE,1 TABLE,1 TABLE,0 untouched"},
        {"both readable", FirmwareFixture::file(table).withBiosVersionFile("V9.87\n"), testing::RunAs::Nobody,
         "1 TABLE,1 TABLE,1 TABLE,0 untouched"},
        {"readable table without a version", FirmwareFixture::file(concat({systemInformation(), endOfTable()}))
                                                 .withBiosVersionFile("V9.87\n"),
         testing::RunAs::Nobody, "0 untouched,0 untouched,0 untouched,0 untouched"},
        {"neither, as nobody", FirmwareFixture::file(table).rootOnly(), testing::RunAs::Nobody,
         "0 untouched,0 untouched,0 untouched,0 untouched"},
        {"unreadable table", FirmwareFixture::directory().withBiosVersionFile("V9.87\n"), testing::RunAs::Self,
         "1 V9.87,1 V9.87,1 V9.87,0 untouched"},
        {"no line end", FirmwareFixture::missing().withBiosVersionFile("V9.87"), testing::RunAs::Self,
         "1 V9.87,1 V9.87,1 V9.87,0 untouched"},
        {"empty line", FirmwareFixture::missing().withBiosVersionFile("\n"), testing::RunAs::Self,
         "1 ,1 ,1 ,1 "},
        {"31 characters", FirmwareFixture::missing().withBiosVersionFile(v31 + "\n"), testing::RunAs::Self,
         "1 " + v31 + ",0 untouched,0 untouched,0 untouched"},
        {"32 characters", FirmwareFixture::missing().withBiosVersionFile(v32 + "\n"), testing::RunAs::Self,
         "0 untouched,0 untouched,0 untouched,0 untouched"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RUN_WITH_FIRMWARE_AS(output, c.fixture, c.runAs, [] {
            return callNarrow(32) + "," + callNarrow(6) + "," + callWide(6) + "," + callWide(5);
        });
        EXPECT_EQ(output, c.expected);
    }
}

// The exports reach neither the serial line nor the connection's state:
// they answer the same before Connect, while connected to a board through
// /dev/ttyS5 and after Disconnect.
class GetBiosVersionWithBoard : public testing::BoardTest {};

TEST_F(GetBiosVersionWithBoard, DoesNotDependOnTheConnection) {
    KORVANE_REQUIRE_PRIVATE_DEV();
    const testing::FirmwareMount firmware(
        FirmwareFixture::file(concat({systemInformation(), biosInformation("V1.23"), endOfTable()})));
    ASSERT_TRUE(firmware.ok()) << firmware.why();
    const auto both = [] { return callNarrow(32) + "/" + callWide(32); };

    Disconnect();  // the fixture connects through its own path; start without a connection
    EXPECT_EQ(both(), "1 V1.23/1 V1.23") << "before Connect";
    ASSERT_NO_FATAL_FAILURE(reconnectThroughTtyS5());
    if (IsSkipped()) return;
    board->clearReceived();
    EXPECT_EQ(both(), "1 V1.23/1 V1.23") << "connected";
    EXPECT_TRUE(wire().empty()) << "the exports wrote to the line";
    EXPECT_EQ(Disconnect(), 0);
    EXPECT_EQ(both(), "1 V1.23/1 V1.23") << "after Disconnect";
}

TEST(GetBiosVersion, FetchesTheTableOnEveryCall) {
    RUN_WITH_FIRMWARE(output, FirmwareFixture::file(concat({biosInformation("FIRST"), endOfTable()})), [] {
        std::string log = callNarrow(32);
        const Bytes changed = concat({biosInformation("SECOND"), endOfTable()});
        const int fd = ::open(testing::kTablePath, O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0 || !testing::sandbox_detail::writeAll(fd, changed.data(), changed.size())) {
            return std::string("cannot rewrite the table");
        }
        ::close(fd);
        log += "," + callNarrow(32);
        ::unlink(testing::kTablePath);
        return log + "," + callNarrow(32);
    });
    EXPECT_EQ(output, "1 FIRST,1 SECOND,0 untouched");
}

}  // namespace
}  // namespace korvane::smbios
