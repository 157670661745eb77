// The request transaction: every get and set export is one of these.
//
//   check the arguments in the caller's order and build the frame; wait for
//   the line (line_gate.h), refuse when not connected (-1), return the first
//   failed check (-13 null, -6 out of range), write the frame (-2), read the
//   answer (-4), and return its status with a copy of its data bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "protocol/items.h"
#include "protocol/limits.h"

namespace korvane::link {

inline constexpr int kOk = 1;
inline constexpr int kNotConnected = -1;
inline constexpr int kWriteFailed = -2;
inline constexpr int kNoAnswer = -4;
inline constexpr int kOutOfRange = -6;
inline constexpr int kRelayMalformed = -7;
inline constexpr int kRelayCrc = -8;
inline constexpr int kNullPointer = -13;

inline constexpr uint32_t kAnswerTimeoutMs = protocol::kAnswerTimeoutMs;

// One argument check; the transaction runs them in order after the
// connection check and before anything is sent.
struct Check {
    enum class Kind : uint8_t { Pointer, Range } kind;
    const void* pointer;
    int value, low, high;
};

constexpr Check notNull(const void* pointer) { return {Check::Kind::Pointer, pointer, 0, 0, 0}; }
constexpr Check inRange(int value, int low, int high) { return {Check::Kind::Range, nullptr, value, low, high}; }
constexpr Check isSwitch(int value) { return inRange(value, 0, 1); }

// 1 when all pass, else the code of the first that fails.
int runChecks(std::initializer_list<Check> checks);

// The answer data a request keeps: the G-sensor read is the longest, a
// leading byte and up to 127 register values.
inline constexpr size_t kItemAnswerCapacity = 128;

// A request as an export makes it: the item (of protocol::Item, or of
// protocol::PackItem for the battery pack) and the export's checks in order.
struct RequestShape {
    bool pack;
    uint8_t item;
    std::initializer_list<Check> checks;
};

// While an observer is set, a request is handed to it instead of being
// checked or sent, and returns -1. The program that writes the exports'
// table of arguments and results learns this way what each export asks for
// and checks, from the exports themselves. Not for use while connected.
using RequestObserver = void (*)(const RequestShape& request);
void setRequestObserver(RequestObserver observer);
// The observer, or null: one relaxed load on every request.
RequestObserver requestObserver();

// The answer of a completed request.
struct Answer {
    uint8_t data[kItemAnswerCapacity];
    size_t count;
};

// Runs one request for item with the given request data bytes. On status 1
// *answer (if given) holds the answer's data bytes.
int transact(protocol::Item item, std::initializer_list<Check> checks, const uint8_t* data, size_t count,
             Answer* answer);

inline int transact(protocol::Item item, std::initializer_list<Check> checks,
                    std::initializer_list<uint8_t> data, Answer* answer) {
    return transact(item, checks, data.begin(), data.size(), answer);
}

// Writes a frame (protocol::encode made it) with the request trace. The
// line is the caller's (line_gate.h). Returns 1, or kWriteFailed (also for length 0: a
// frame that did not fit its buffer).
int writeFrame(const uint8_t* frame, size_t length);

}  // namespace korvane::link
