// Tables of export calls checked against the bytes on the line.
//
// A case names the call, the frame it must put on the wire (or none), the
// answer the board gives (its own, or data bytes / wire bytes the test
// scripts), the result, and the out-values. Out-values a case does not list
// must keep the preset kUntouched: a get writes only on result 1.
#pragma once

#include <functional>
#include <vector>

#include "Korvane.h"
#include "link/transaction.h"
#include "testing/board_fixture.h"

namespace korvane::testing {

inline constexpr int kUntouched = -777;

// What the board answers to the case's request.
struct Scripted {
    enum class Kind { Board, Data, Wire } kind = Kind::Board;
    const char* hex = nullptr;
};
inline Scripted boardAnswers() { return {}; }
// These data bytes under the request's header.
inline Scripted answerData(const char* hex) { return {Scripted::Kind::Data, hex}; }
// These bytes, sent as they are (worked examples given on the wire).
inline Scripted answerWire(const char* hex) { return {Scripted::Kind::Wire, hex}; }

struct WireCase {
    const char* name;
    std::function<int(int* out)> call;  // out: four ints preset to kUntouched
    const char* request;                // expected wire bytes; nullptr: nothing may be sent
    Scripted answer;
    int result;
    std::vector<int> outputs = {};      // expected out[0], out[1], ...
};

class WireTest : public BoardTest {
protected:
    // The GetMCUVersion frame. Sent after a call that must send nothing: if it
    // is the first thing on the line, nothing went before it.
    void expectNothingSent() {
        int version = 0;
        ASSERT_EQ(GetMCUVersion(&version), 1);
        EXPECT_EQ(wire(), hex("f1 00 02 01 ac f2")) << "a refused call put bytes on the line";
    }

    void run(const WireCase& c) {
        SCOPED_TRACE(c.name);
        board->clearReceived();
        if (c.request && c.answer.kind == Scripted::Kind::Data) board->scriptReply(hex(c.answer.hex));
        if (c.request && c.answer.kind == Scripted::Kind::Wire) board->scriptRawReply(hex(c.answer.hex));
        int out[4] = {kUntouched, kUntouched, kUntouched, kUntouched};
        EXPECT_EQ(c.call(out), c.result);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(out[i], i < c.outputs.size() ? c.outputs[i] : kUntouched) << "out-value " << i;
        if (c.request)
            EXPECT_EQ(wire(), hex(c.request));
        else
            expectNothingSent();
    }

    void run(const std::vector<WireCase>& cases) {
        for (const WireCase& c : cases) run(c);
    }

    // A setting the exports never send (their checks stop it), put on the line
    // through the transaction itself: the board must refuse it with status 0.
    // The daemon takes only the data the exports send: through it, the
    // setting never reaches the board and has no answer.
    struct RefusedSetting {
        const char* name;
        protocol::Item item;
        std::vector<uint8_t> data;
    };
    void expectRefused(const std::vector<RefusedSetting>& settings) {
        for (const RefusedSetting& c : settings) {
            SCOPED_TRACE(c.name);
            board->clearReceived();
            const int result = link::transact(c.item, {}, c.data.data(), c.data.size(), nullptr);
            if (throughDaemon()) {
                EXPECT_EQ(result, link::kNoAnswer);
                EXPECT_TRUE(board->received().empty());
            } else {
                EXPECT_EQ(result, 0);
            }
        }
    }

    // Every call must give -1 without a connection, whatever its arguments.
    void expectNotConnected(const std::vector<std::function<int()>>& calls) {
        Disconnect();
        for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i](), -1) << "call " << i;
    }
};

}  // namespace korvane::testing
