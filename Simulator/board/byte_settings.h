// MCU settings kept as bytes of the board's state, in their wire layout: a
// get answers the bytes, a set checks each request byte and stores them.
// The modules, vehicle I/O and power families are tables of these.
//
// The MCU refuses a set it cannot apply (wrong number of data bytes, a bit
// outside the item's layout, a value out of range) with the status byte 0
// and changes nothing; it does not stay silent, which would cost the host a
// whole time-out. A get that carries data it should not is ignored, as the
// versions family does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "board/board.h"

namespace korvane::sim {

inline constexpr uint8_t kMcuDevice = 0x00;
inline constexpr uint8_t kGetCommand = 0x02;
inline constexpr uint8_t kSetCommand = 0x03;
inline constexpr uint8_t kRefused = 0x00;
inline constexpr uint8_t kAccepted = 0x01;

// What the MCU accepts for one byte of a set request.
struct Accept {
    uint8_t mask;  // the bits that may be set
    uint8_t low, high;
    bool operator()(uint8_t b) const { return (b & ~mask) == 0 && b >= low && b <= high; }
};
constexpr Accept onlyBits(uint8_t mask) { return {mask, 0x00, 0xFF}; }
constexpr Accept between(uint8_t low, uint8_t high) { return {0xFF, low, high}; }

template <typename Family>
struct ByteField {
    uint8_t Family::*byte;
    Accept accept;
};

// Registers the get and set items of one family of device 0x00.
template <typename Family>
class ByteSettings {
public:
    ByteSettings(Board& board, Family BoardState::*family) : board_(board), family_(family) {}

    // A get without request data, answered with these bytes in order.
    void get(uint8_t address, std::vector<uint8_t Family::*> bytes) const {
        auto family = family_;
        board_.handle(kMcuDevice, kGetCommand, address,
                      [family, bytes](const Frame& request, BoardState& state) {
                          if (!request.data.empty()) return Reply::none();
                          std::vector<uint8_t> answer;
                          for (uint8_t Family::*byte : bytes) answer.push_back(state.*family.*byte);
                          return Reply::bytes(std::move(answer));
                      });
    }

    // A set of exactly one data byte per field; all are stored or none.
    void set(uint8_t address, std::vector<ByteField<Family>> fields) const {
        auto family = family_;
        board_.handle(kMcuDevice, kSetCommand, address,
                      [family, fields](const Frame& request, BoardState& state) {
                          if (request.data.size() != fields.size()) return Reply::status(kRefused);
                          for (size_t i = 0; i < fields.size(); ++i)
                              if (!fields[i].accept(request.data[i])) return Reply::status(kRefused);
                          for (size_t i = 0; i < fields.size(); ++i)
                              state.*family.*fields[i].byte = request.data[i];
                          return Reply::status(kAccepted);
                      });
    }

    // The same bytes read and written at one address.
    void both(uint8_t address, const std::vector<ByteField<Family>>& fields) const {
        std::vector<uint8_t Family::*> bytes;
        for (const ByteField<Family>& field : fields) bytes.push_back(field.byte);
        get(address, std::move(bytes));
        set(address, fields);
    }

private:
    Board& board_;
    Family BoardState::*family_;
};

}  // namespace korvane::sim
