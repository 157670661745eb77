// The two exports: fetch the table from the platform, then the steps of
// version_text.h. Where there is no table to read (an ordinary user on
// Linux may not read it), the kernel's decoded copy of the same string
// stands in for it.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "Korvane.h"
#include "link/trace.h"
#include "platform/platform.h"
#include "smbios/smbios_table.h"
#include "smbios/version_text.h"

namespace {

using namespace korvane;

// Fetched again on every call: nothing is cached between calls. Static, as
// 64000 bytes are too many for a host thread's stack; the exports are not
// to be called from several threads at once.
uint8_t tableBuffer[smbios::kTableCapacity];

}  // namespace

extern "C" {

KORVANE_API bool KORVANE_CALL Get_BIOS_Version(char* buffer, int size) {
    const long length = platform::smbiosReadTable(tableBuffer, sizeof tableBuffer);
    if (length < 0 || static_cast<unsigned long>(length) >= smbios::kTableCapacity) {
        link::trace("Return global_buffer would overflow.  Abort initialization of raw SMBIOS data.\n");
        link::traceFlush();
        return false;
    }
    std::string_view version;
    if (length == 0) {
        char* text = reinterpret_cast<char*>(tableBuffer);
        const long textLength = platform::biosVersionAttribute(text, sizeof tableBuffer);
        if (textLength < 0) return false;
        // A string of the table ends at its NUL.
        version = std::string_view(text, ::strnlen(text, static_cast<size_t>(textLength)));
    } else if (!smbios::biosVersionOf(tableBuffer, static_cast<size_t>(length), &version)) {
        return false;
    }
    return smbios::storeNarrow(version, buffer, size);
}

KORVANE_API bool KORVANE_CALL Get_BIOS_Version_W(wchar_t* buffer, unsigned size) {
    char text[smbios::kNarrowVersionBuffer] = {};
    if (!Get_BIOS_Version(text, sizeof text)) return false;
    return smbios::storeWide(text, buffer, size);
}

}  // extern "C"
