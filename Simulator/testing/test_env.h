// What the test programs' main() found out about their surroundings.
#pragma once

#include <string>

#include <gtest/gtest.h>

namespace korvane::testing {

// True when main() could give the process a private /dev (see
// board/private_dev.h); tests that need /dev/ttyS5 require it.
bool privateDevAvailable();

// Why there is no private /dev (empty when there is one).
const std::string& privateDevReason();

}  // namespace korvane::testing

// Skips the running test, with the reason, when no private /dev is there: a
// test that needs /dev/ttyS5 must not pass without having run.
#define KORVANE_REQUIRE_PRIVATE_DEV()                                                   \
    do {                                                                                \
        if (!::korvane::testing::privateDevAvailable())                                 \
            GTEST_SKIP() << "no private /dev: " << ::korvane::testing::privateDevReason(); \
    } while (0)
