// The SMBIOS table through WMI, checked against the firmware-table
// interface of the system, which reads the same table another way.
//
// Wine 8 answers the WMI query with a null SMBiosData: there the library
// sees no table, and the tests that need one say so and are skipped.
#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "platform/platform.h"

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
    if (length == 0) GTEST_SKIP() << "WMI of this system delivers no SMBiosData byte array";
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + length), firmwareTable());
}

TEST(SmbiosTable, ATableLargerThanTheBufferIsRefused) {
    std::vector<uint8_t> full(kCapacity);
    long length = 0;
    onFreshThread([&] { length = smbiosReadTable(full.data(), full.size()); });
    if (length <= 1) GTEST_SKIP() << "WMI of this system delivers no SMBiosData byte array";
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
