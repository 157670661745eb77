/*
 * Turns hex text into bytes, and joins a simulated board and the library over one line in memory
 * for each test.
 */
#include "testing/line_fixture.h"

#include <cstdlib>

#include "Korvane.h"
#include "api/connection.h"

namespace korvane::testing {

std::vector<uint8_t> hex(const char* text) {
    std::vector<uint8_t> bytes;
    const char* p = text;
    while (*p) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(p, &end, 16);
        // Where strtoul finds no number it leaves end at p; without this step the loop would never
        // finish.
        if (end == p) {
            ++p;
            continue;
        }
        bytes.push_back(static_cast<uint8_t>(v));
        p = end;
    }
    return bytes;
}

void BoardOnLineTest::SetUp() {
    board = std::make_unique<sim::Board>(line.boardEnd());
    ASSERT_EQ(api::ConnectLine(line.hostEnd()), 1);
}

void BoardOnLineTest::TearDown() {
    Disconnect();
    board.reset();
}

}  // namespace korvane::testing
