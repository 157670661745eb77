// What the test program's main() found out about its surroundings.
#pragma once

#include <QString>
#include <QTest>

#include <string>

namespace korvane::utility::testing {

void setPrivateDev(bool available, const std::string& why);
bool privateDevAvailable();
QString privateDevReason();

}  // namespace korvane::utility::testing

// Skips the running test, with the reason, when there is no private /dev:
// a test that needs /dev/ttyS5 must not pass without having run.
#define KORVANE_REQUIRE_PRIVATE_DEV()                                                           \
    do {                                                                                        \
        if (!::korvane::utility::testing::privateDevAvailable())                                \
            QSKIP(qPrintable("no private /dev: " + ::korvane::utility::testing::privateDevReason())); \
    } while (0)
