// The sentences of result_codes.tsv against the codes of Korvane.h: every
// code has its row under its own name, and the contexts pick their rows.
#include <gtest/gtest.h>

#include "Korvane.h"
#include "result_text.h"

namespace korvane::tool {
namespace {

// Checks the wording that result_text gives to result codes and to failed opens, by comparing
// tables of inputs with the exact text expected. The first table pairs each constant with its own
// spelling, the second looks up bare numbers under different requests, and the third looks up
// errno values under a route. The tests share no state and need no board, so a changed sentence
// has to be changed in these tables too.
TEST(ResultText, EveryCodeOfTheHeaderHasItsNameAndASentence) {
    struct Code {
        int code;
        const char* name;
    };
    const Code codes[] = {
        {KORVANE_OK, "KORVANE_OK"},
        {KORVANE_WRONG_LENGTH, "KORVANE_WRONG_LENGTH"},
        {KORVANE_NOT_CONNECTED, "KORVANE_NOT_CONNECTED"},
        {KORVANE_WRITE_FAILED, "KORVANE_WRITE_FAILED"},
        {KORVANE_NO_ANSWER, "KORVANE_NO_ANSWER"},
        {KORVANE_THREAD_FAILED, "KORVANE_THREAD_FAILED"},
        {KORVANE_OUT_OF_RANGE, "KORVANE_OUT_OF_RANGE"},
        {KORVANE_RELAY_MALFORMED, "KORVANE_RELAY_MALFORMED"},
        {KORVANE_RELAY_CRC, "KORVANE_RELAY_CRC"},
        {KORVANE_NULL_POINTER, "KORVANE_NULL_POINTER"},
    };
    for (const Code& c : codes) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(resultName(c.code, Request::Get), c.name);
        // A code without a row is worded as "unknown result", so any other sentence shows that a
        // row was found.
        EXPECT_NE(resultSentence(c.code, Request::Get), "unknown result");
    }
}

TEST(ResultText, EachRequestGetsTheWordingOfItsContext) {
    struct Case {
        int code;
        Request request;
        std::string text;
    };
    // The same number reads differently by request: 0 is a wrong length under Get, but under Set
    // it may also be the board's status byte. 2 and 255 still fit that byte, while 256 does not
    // and falls through to the unknown wording.
    const Case cases[] = {
        {-4, Request::Get, "no answer from the MCU within 1000 ms (-4)"},
        {-4, Request::Relay, "no answer from the battery pack within 2000 ms (is one fitted?) (-4)"},
        {-4, Request::RelaySet, "no answer from the battery pack within 2000 ms (is one fitted?) (-4)"},
        {-4, Request::Set, "no answer from the MCU within 1000 ms (-4)"},
        {0, Request::Get, "the answer had the wrong length (0)"},
        {0, Request::Set, "the board refused the setting with status byte 0, or its answer had the wrong length (0)"},
        {2, Request::Set, "the board refused the setting with status byte 2 (2)"},
        {255, Request::RelaySet, "the board refused the setting with status byte 255 (255)"},
        {-1, Request::Connect,
         "the port could not be opened (COM6: /dev/ttyS5, or the device that KORVANE_PORT names) (-1)"},
        {-5, Request::Connect, "the receive thread could not be started (-5)"},
        {-6, Request::RelaySet, "a value is out of range; nothing was sent (-6)"},
        {256, Request::Set, "unknown result (256)"},
        {-3, Request::Get, "unknown result (-3)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(resultText(c.code, c.request), c.text);
    }
    // A number without a name gives an empty string here, not a fallback wording as resultText
    // does.
    EXPECT_EQ(resultName(7, Request::Set), "");
}

// Why Connect got no line: the port's own rows by errno, korvaned's with the
// socket and the system's text filled in, the first row covering it counting.
TEST(ResultText, OpenFailuresAreWordedByTheirErrorAndRoute) {
    struct Case {
        const char* context;
        int error;
        std::string text;
    };
    // The numbers are Linux errno values, such as 13 for EACCES and 111 for ECONNREFUSED. An error
    // or a context without a row gives an empty string.
    const Case cases[] = {
        {"port", 25, "not a serial device"},
        {"port", 13, "the user needs the group dialout (sudo adduser $USER dialout, then log in again) or root"},
        {"port", 5, ""},  // EIO: the system's text alone says it
        {"daemon", 111, "korvaned does not answer at /s (systemctl status korvaned tells why)"},
        {"daemon", 87, "korvaned at /s serves as many programs as it may; try again when one has ended"},
        {"daemon", 16, "korvaned at /s has no line: why (journalctl -u korvaned tells more)"},
        {"daemon", 0, ""},
        {"nowhere", 2, ""},
    };
    for (const Case& c : cases) {
        // Several cases expect empty text, so the trace names the context and error instead.
        SCOPED_TRACE(::testing::Message() << c.context << " " << c.error);
        EXPECT_EQ(openFailureSentence(c.context, c.error, "/s", "why"), c.text);
    }
}

}  // namespace
}  // namespace korvane::tool
