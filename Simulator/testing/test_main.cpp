// main() of every test program.
//
// The private /dev has to be entered before anything starts a thread (the
// kernel gives a mount namespace only to a single-threaded process), so it is
// the first thing main() does.
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "board/private_dev.h"
#include "testing/test_env.h"

namespace korvane::testing {
namespace {
bool g_available = false;
std::string g_reason = "not entered";
}  // namespace

bool privateDevAvailable() { return g_available; }

const std::string& privateDevReason() { return g_reason; }

}  // namespace korvane::testing

int main(int argc, char** argv) {
    bool listing = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) listing = true;
    }
    // Listing the tests (which the build does to discover them) needs no /dev.
    if (!listing) {
        std::string why;
        korvane::testing::g_available = korvane::sim::enterPrivateDev(&why);
        korvane::testing::g_reason = korvane::testing::g_available ? std::string() : why;
        // Said once up front; each test that needs it is skipped with it too.
        if (!korvane::testing::g_available) std::fprintf(stderr, "no private /dev: %s\n", why.c_str());
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
