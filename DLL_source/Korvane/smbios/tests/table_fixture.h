// Small synthesized SMBIOS tables for the tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace korvane::testing {

using Bytes = std::vector<uint8_t>;

// One structure: the header (type, formatted length, handle), the rest of
// the formatted area as given, then the strings and the closing NUL. The
// formatted length byte can be overridden to build malformed structures.
inline Bytes smbiosStructure(uint8_t type, const Bytes& rest, const std::vector<std::string>& strings,
                             int formattedLengthByte = -1) {
    Bytes s;
    s.reserve(4 + rest.size());
    s.assign({type, 0, 0x34, 0x12});
    s.insert(s.end(), rest.begin(), rest.end());
    s[1] = formattedLengthByte >= 0 ? static_cast<uint8_t>(formattedLengthByte) : static_cast<uint8_t>(s.size());
    for (const std::string& text : strings) {
        s.insert(s.end(), text.begin(), text.end());
        s.push_back(0);
    }
    if (strings.empty()) s.push_back(0);  // an empty string set is two NULs
    s.push_back(0);
    return s;
}

// The formatted area of a BIOS Information structure after its header:
// vendor string 1, version string `versionNumber`, release date string 3.
inline Bytes biosInformationArea(uint8_t versionNumber) {
    return {1, versionNumber, 0x00, 0xE0, 3, 0x0F, 0x80, 0x98, 0x8B, 0x3F, 0x01, 0x00, 0x11, 0x00};
}

inline Bytes biosInformation(const std::string& version, uint8_t versionNumber = 2) {
    return smbiosStructure(0, biosInformationArea(versionNumber), {"Vendor Corp.", version, "03/14/2024"});
}

inline Bytes systemInformation() {
    return smbiosStructure(1, {1, 2, 3, 4}, {"Maker", "Board X", "1.0", "SN-0001"});
}

inline Bytes baseboardInformation() { return smbiosStructure(2, {1, 2, 0, 0}, {"Maker", "Board"}); }

inline Bytes endOfTable() { return smbiosStructure(127, {}, {}); }

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The fixture in a heap block of exactly its size, so that the sanitizer
// reports any read past its end.
struct ExactCopy {
    explicit ExactCopy(const Bytes& bytes) : data(new uint8_t[bytes.size()]), size(bytes.size()) {
        std::copy(bytes.begin(), bytes.end(), data.get());
    }
    std::unique_ptr<uint8_t[]> data;
    size_t size;
};

}  // namespace korvane::testing
