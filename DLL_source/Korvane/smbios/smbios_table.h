// Walking a raw SMBIOS structure table held in memory.
//
// The table comes from firmware and may be malformed in any way: everything
// here works on a byte range and its length, never reads outside it and
// never trusts a length field before checking it against the range. Where
// the bytes came from is not this file's concern, so the walk can be tested
// and fuzzed on its own.
//
// Layout of one structure: byte 0 type, byte 1 length of the formatted area
// (the 4-byte header included), bytes 2-3 handle, the rest of the formatted
// area, then the string set: NUL-terminated strings ended by one more NUL
// (a structure without strings has just the two NULs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvane::smbios {

inline constexpr uint8_t kBiosInformation = 0;
inline constexpr uint8_t kEndOfTable = 127;

inline constexpr size_t kHeaderLength = 4;

// The size of the table buffer. Tables of this size or larger are refused,
// and no structure of this size or larger is ever taken.
inline constexpr size_t kTableCapacity = 64000;

// One structure inside a table: a view that lives as long as the table.
struct Structure {
    const uint8_t* bytes = nullptr;  // the type byte
    size_t formattedLength = 0;      // at least kHeaderLength
    size_t size = 0;                 // formatted area plus string set, both NULs included

    uint8_t type() const { return bytes[0]; }

    // The byte at offset of the formatted area; false when the formatted
    // area is too short to hold it.
    bool formattedByte(size_t offset, uint8_t* value) const;

    // String number n, counted from 1. Number 0 (no string) and numbers past
    // the last string give the empty text.
    std::string_view string(unsigned n) const;
};

// Finds the first structure of the wanted type in table[0, length).
//
// The walk ends without a result at the end of the range, at the
// end-of-table structure (type 127, unless that is the type wanted), and at
// the first malformed structure: a formatted length below the header's
// size, a formatted area or a string set that runs past the range. Every
// step moves forward by at least six bytes, so the walk always ends.
bool findStructure(const uint8_t* table, size_t length, uint8_t type, Structure* found);

}  // namespace korvane::smbios
