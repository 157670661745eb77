// The building blocks of the request exports.
//
// An export is one row: the item it asks for, its argument checks in order,
// the request's data bytes, and how the answer's data bytes become its
// out-values. `get` and `set` run the transaction (link/transaction.h) and
// write the out-values only when the result is 1.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "Korvane.h"
#include "link/transaction.h"

namespace korvane::api {

using link::Check;
using link::inRange;
using link::isSwitch;
using protocol::Item;
using link::notNull;

// How one out-value is taken from the answer's data bytes.
struct Field {
    enum class Kind : uint8_t { U8, S8, U16, S16, Bits } kind;
    int* out;
    uint8_t offset;  // first data byte
    uint8_t shift;   // Bits: lowest bit
    uint8_t mask;    // Bits: mask after the shift
    int scale;       // U16: multiplier
};

constexpr Field u8(int* out, uint8_t offset = 0) { return {Field::Kind::U8, out, offset, 0, 0, 1}; }
constexpr Field s8(int* out, uint8_t offset = 0) { return {Field::Kind::S8, out, offset, 0, 0, 1}; }
// 16 bits, low byte first.
constexpr Field u16(int* out, uint8_t offset = 0, int scale = 1) {
    return {Field::Kind::U16, out, offset, 0, 0, scale};
}
constexpr Field s16(int* out, uint8_t offset = 0) { return {Field::Kind::S16, out, offset, 0, 0, 1}; }
// Bits shift.. of data byte `offset`, masked: bit(out, 3) is bit 3 as 0 or 1.
constexpr Field bits(int* out, uint8_t shift, uint8_t mask, uint8_t offset = 0) {
    return {Field::Kind::Bits, out, offset, shift, mask, 1};
}
constexpr Field bit(int* out, uint8_t bitNumber, uint8_t offset = 0) { return bits(out, bitNumber, 1, offset); }

// Writes the fields from the answer data (the transaction has checked that
// the data carries the item's exact count of bytes).
void decodeFields(const uint8_t* data, std::initializer_list<Field> fields);

// A get: checks, then request data, then the answer decoded into fields.
int get(Item item, std::initializer_list<Check> checks, std::initializer_list<Field> fields,
        std::initializer_list<uint8_t> requestData = {});

// A set: checks, then the request data; the result is the MCU's status byte.
int set(Item item, std::initializer_list<Check> checks, std::initializer_list<uint8_t> requestData);

// 1 when value is 1: the bit of a switch argument at the given position.
constexpr uint8_t flag(int value, uint8_t bitNumber) {
    return value == 1 ? static_cast<uint8_t>(1u << bitNumber) : uint8_t{0};
}

}  // namespace korvane::api
