// The raw SMBIOS structure table, through WMI: the first instance of
// ROOT\WMI's MSSMBios_RawSMBiosTables holds it in its SMBiosData property.
// When WMI answers but has no table to give (no instance, a property that
// cannot be read or is no byte array: Wine does that), the same table is read
// through the firmware-table interface instead.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <wbemcli.h>

#include <cstring>

#include "platform/platform.h"
#include "platform/win32/firmware_table.h"

namespace korvane::platform {
namespace {

// {4590F811-1D3A-11D0-891F-00AA004B2E24}
constexpr CLSID kWbemLocator = {0x4590F811, 0x1D3A, 0x11D0, {0x89, 0x1F, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};
// {DC12A687-737F-11CF-884D-00AA004B2E24}
constexpr IID kIWbemLocator = {0xDC12A687, 0x737F, 0x11CF, {0x88, 0x4D, 0x00, 0xAA, 0x00, 0x4B, 0x2E, 0x24}};

// Releases a COM interface when it goes out of scope.
template <typename T>
class ComRef {
public:
    ComRef() = default;
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ~ComRef() {
        if (p_ != nullptr) p_->Release();
    }
    T* get() const { return p_; }
    T** out() { return &p_; }
    T* operator->() const { return p_; }

private:
    T* p_ = nullptr;
};

// A BSTR made from a wide literal, freed when it goes out of scope.
class Bstr {
public:
    explicit Bstr(const wchar_t* text) : s_(SysAllocString(text)) {}
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { SysFreeString(s_); }
    BSTR get() const { return s_; }

private:
    BSTR s_;
};

class Variant {
public:
    Variant() { VariantInit(&v_); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    ~Variant() { VariantClear(&v_); }
    VARIANT* get() { return &v_; }

private:
    VARIANT v_;
};

// Copies a one-dimensional byte array. Same results as smbiosReadTable.
long copyBytes(SAFEARRAY* array, uint8_t* buffer, size_t capacity) {
    if (array == nullptr || SafeArrayGetDim(array) != 1) return 0;
    LONG lower = 0, upper = -1;
    if (FAILED(SafeArrayGetLBound(array, 1, &lower)) || FAILED(SafeArrayGetUBound(array, 1, &upper))) return 0;
    if (upper < lower) return 0;  // empty: no table
    const size_t count = static_cast<size_t>(static_cast<int64_t>(upper) - lower + 1);
    if (count > capacity) return -1;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data))) return 0;
    std::memcpy(buffer, data, count);
    SafeArrayUnaccessData(array);
    return static_cast<long>(count);
}

// The table from the first instance of the class; COM is initialised.
// *answered tells whether WMI was reached and enumerated the class, so that a
// 0 can be told apart: WMI unreachable, or WMI without a table.
long readThroughWmi(uint8_t* buffer, size_t capacity, bool* answered) {
    *answered = false;
    ComRef<IWbemLocator> locator;
    if (FAILED(CoCreateInstance(kWbemLocator, nullptr, CLSCTX_INPROC_SERVER, kIWbemLocator,
                                reinterpret_cast<void**>(locator.out()))))
        return 0;

    ComRef<IWbemServices> services;
    const Bstr wmiNamespace(L"ROOT\\WMI");
    if (FAILED(locator->ConnectServer(wmiNamespace.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr,
                                      services.out())))
        return 0;

    if (FAILED(CoSetProxyBlanket(services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr,
                                 RPC_C_AUTHN_LEVEL_CALL, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE)))
        return 0;

    ComRef<IEnumWbemClassObject> instances;
    const Bstr className(L"MSSMBios_RawSMBiosTables");
    if (FAILED(services->CreateInstanceEnum(className.get(), 0, nullptr, instances.out()))) return 0;
    *answered = true;

    ComRef<IWbemClassObject> table;
    ULONG returned = 0;
    // Next takes its time-out as a LONG, of which WBEM_INFINITE is the -1.
    if (instances->Next(static_cast<LONG>(WBEM_INFINITE), 1, table.out(), &returned) != WBEM_S_NO_ERROR ||
        returned != 1 || table.get() == nullptr)
        return 0;  // no instance: no table

    // The versions are read as the table's companions, though nothing
    // depends on them.
    Variant major, minor, data;
    table->Get(L"SmbiosMajorVersion", 0, major.get(), nullptr, nullptr);
    table->Get(L"SmbiosMinorVersion", 0, minor.get(), nullptr, nullptr);
    if (FAILED(table->Get(L"SMBiosData", 0, data.get(), nullptr, nullptr))) return 0;
    // Anything but a byte array (empty, null, another type) is no table.
    if (V_VT(data.get()) != (VT_ARRAY | VT_UI1)) return 0;
    return copyBytes(V_ARRAY(data.get()), buffer, capacity);
}

}  // namespace

long smbiosReadTable(uint8_t* buffer, size_t capacity) {
    if (buffer == nullptr && capacity > 0) return 0;
    if (buffer != nullptr) std::memset(buffer, 0, capacity);
    // Fails on a thread that already lives in a single-threaded apartment.
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 0;
    bool answered = false;
    const long length = readThroughWmi(buffer, capacity, &answered);
    CoUninitialize();
    if (length == 0 && answered) return win32::readFirmwareTable(buffer, capacity);
    return length;
}

long biosVersionAttribute(char* buffer, size_t capacity) {
    (void)buffer;
    (void)capacity;
    return -1;
}

}  // namespace korvane::platform
