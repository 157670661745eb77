// Fuzz target for the table walk and the BIOS version lookup: any bytes at
// all, as firmware might hand them over. Not part of the default build; with
// clang, from the repository's root:
//   clang++ -std=c++20 -g -fsanitize=fuzzer,address,undefined -IDLL_source/Korvane \
//     DLL_source/Korvane/smbios/fuzz/smbios_fuzz.cpp DLL_source/Korvane/smbios/smbios_table.cpp \
//     DLL_source/Korvane/smbios/version_text.cpp -o smbios_fuzz
//   ./smbios_fuzz DLL_source/Korvane/smbios/fuzz/corpus
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "smbios/smbios_table.h"
#include "smbios/version_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace korvane::smbios;

    std::string_view version;
    if (biosVersionOf(data, size, &version)) {
        char narrow[32];
        storeNarrow(version, narrow, sizeof narrow);
    }

    // A type chosen by the input drives the walk past the BIOS structure too.
    if (size > 0) {
        Structure s;
        if (findStructure(data, size, data[size - 1], &s)) {
            volatile size_t sum = 0;
            for (unsigned n = 0; n < 4; ++n) sum = sum + s.string(n).size();
        }
    }
    return 0;
}
