// main() of every Qt test program: the private /dev first (a mount
// namespace is only given to a single-threaded process), then the Qt
// application named like the program, then the test object.
#pragma once

#include <QApplication>
#include <QTest>

#include <string>

#include "Korvane_Utility.h"
#include "board/private_dev.h"
#include "support/test_environment.h"

#define KORVANE_QTEST_MAIN(TestObject)                                                  \
    int main(int argc, char** argv) {                                                   \
        std::string why;                                                                \
        const bool privateDev = ::korvane::sim::enterPrivateDev(&why);                  \
        ::korvane::utility::testing::setPrivateDev(privateDev, why);                    \
        QApplication application(argc, argv);                                           \
        ::korvane::utility::CKorvane_UtilityApp::ApplyApplicationSettings();            \
        TestObject test;                                                                \
        return QTest::qExec(&test, argc, argv);                                         \
    }
