// The SMBIOS table through WMI, checked against the firmware-table
// interface of the system, which reads the same table another way; where
// WMI answers without a table (Wine), the library reads it through that
// interface itself.
//
// Wine builds its table from the host's DMI description; on a machine
// without one there is no table at all, and the tests that need one say so
// and are skipped. tools/windows gives Wine a known description and names
// its BIOS version in KORVANE_WINE_BIOS_VERSION: then a table must be there.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/firmware_table.h"
#include "smbios/version_text.h"

namespace korvane::platform {
namespace {

constexpr size_t kCapacity = 64000;

// The table as GetSystemFirmwareTable('RSMB') gives it, after its 8-byte
// header (calling method, major, minor, DMI revision, 32-bit length).
std::vector<uint8_t> firmwareTable() {
    constexpr DWORD kRsmb = 'R' << 24 | 'S' << 16 | 'M' << 8 | 'B';
    const UINT size = GetSystemFirmwareTable(kRsmb, 0, nullptr, 0);
    std::vector<uint8_t> raw(size);
    if (size < 8 || GetSystemFirmwareTable(kRsmb, 0, raw.data(), size) != size) return {};
    const uint32_t length = raw[4] | raw[5] << 8 | raw[6] << 16 | uint32_t{raw[7]} << 24;
    if (length > size - 8) return {};
    return std::vector<uint8_t>(raw.begin() + 8, raw.begin() + 8 + length);
}

// Runs fn on a new thread, as a host thread that never used COM.
template <typename Fn>
void onFreshThread(Fn fn) {
    std::thread t(fn);
    t.join();
}

TEST(SmbiosTable, IsNoneOrTheTableTheFirmwareInterfaceReports) {
    std::vector<uint8_t> buffer(kCapacity, 0xEE);
    long length = -2;
    onFreshThread([&] { length = smbiosReadTable(buffer.data(), buffer.size()); });
    // Whatever WMI gave, the rest of the buffer is zero-filled.
    ASSERT_GE(length, 0);
    EXPECT_EQ(std::count(buffer.begin() + length, buffer.end(), 0), static_cast<long>(kCapacity) - length);
    const char* injected = std::getenv("KORVANE_WINE_BIOS_VERSION");
    if (length == 0 && injected == nullptr) GTEST_SKIP() << "this system has no SMBIOS table";
    ASSERT_GT(length, 0);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + length), firmwareTable());
    if (injected != nullptr) {
        std::string_view version;
        ASSERT_TRUE(smbios::biosVersionOf(buffer.data(), static_cast<size_t>(length), &version));
        EXPECT_EQ(version, injected);
    }
}

// What GetSystemFirmwareTable('RSMB') returns: the 8-byte header, then the
// table; only a header whose length fits the data gives a table.
TEST(SmbiosTable, TheFirmwareInterfacesAnswerIsTakenOnlyWhenItsLengthFits) {
    const std::vector<uint8_t> table = {0x00, 0x06, 0x00, 0x00, 0x01, 0x02, 'V', '1', 0, 0};
    const auto n = static_cast<uint32_t>(table.size());
    auto raw = [&](uint32_t length, size_t extra) {
        std::vector<uint8_t> r(win32::kRawSmbiosHeader + table.size() + extra, 0xAB);
        const uint8_t header[] = {0, 3, 4, 0, uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16),
                                  uint8_t(length >> 24)};
        std::copy(std::begin(header), std::end(header), r.begin());
        std::copy(table.begin(), table.end(), r.begin() + win32::kRawSmbiosHeader);
        return r;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> raw;
        size_t capacity;
        long result;
    } cases[] = {
        {"exact", raw(n, 0), 64, long(n)},
        {"data after the table", raw(n, 5), 64, long(n)},
        {"the table fills the buffer", raw(n, 0), n, long(n)},
        {"a buffer one byte short", raw(n, 0), n - 1, -1},
        {"a length past the data", raw(n + 1, 0), 64, 0},
        {"a length of 2^32 - 1", raw(0xFFFFFFFFu, 0), 64, 0},
        {"a length of 0", raw(0, 0), 64, 0},
        {"a header cut short", std::vector<uint8_t>{0, 3, 4, 0, uint8_t(n), 0, 0}, 64, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> buffer(c.capacity, 0xEE);
        EXPECT_EQ(win32::tableOfRawSmbios(c.raw.data(), c.raw.size(), buffer.data(), buffer.size()), c.result);
        if (c.result > 0) {
            EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + c.result), table);
        } else {
            EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0xEE), static_cast<long>(c.capacity));
        }
    }
}

TEST(SmbiosTable, ATableLargerThanTheBufferIsRefused) {
    std::vector<uint8_t> full(kCapacity);
    long length = 0;
    onFreshThread([&] { length = smbiosReadTable(full.data(), full.size()); });
    if (length <= 1) GTEST_SKIP() << "this system has no SMBIOS table";
    std::vector<uint8_t> shorter(static_cast<size_t>(length) - 1);
    long result = 0;
    onFreshThread([&] { result = smbiosReadTable(shorter.data(), shorter.size()); });
    EXPECT_EQ(result, -1);
}

// Each call sets COM up and takes it down again on the calling thread: the
// thread can enter a single-threaded apartment afterwards, which it could
// not if the free-threaded one were still entered.
TEST(SmbiosTable, LeavesTheCallingThreadAsItFoundIt) {
    HRESULT after = E_FAIL;
    onFreshThread([&] {
        std::vector<uint8_t> buffer(kCapacity);
        smbiosReadTable(buffer.data(), buffer.size());
        after = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        if (SUCCEEDED(after)) CoUninitialize();
    });
    EXPECT_EQ(after, S_OK);
}

// COM cannot be set up for WMI's free threading on a thread that already
// lives in a single-threaded apartment: then there is no table.
TEST(SmbiosTable, OnASingleThreadedApartmentThereIsNone) {
    long length = 7;
    HRESULT still = E_FAIL;
    onFreshThread([&] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        std::vector<uint8_t> buffer(kCapacity);
        length = smbiosReadTable(buffer.data(), buffer.size());
        // The apartment is untouched: entering it again only counts.
        still = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        CoUninitialize();
        CoUninitialize();
    });
    EXPECT_EQ(length, 0);
    EXPECT_EQ(still, S_FALSE);
}

}  // namespace
}  // namespace korvane::platform
