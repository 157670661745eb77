// A host that unloads the library while it is connected and one of its
// callbacks runs: the receive thread and the callback's thread still run the
// library's code, so dlclose must not unmap it. Nothing may crash or hang,
// and the library still answers afterwards.
#include <dlfcn.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "Korvane.h"
#include "board/board.h"
#include "board/events.h"
#include "board/private_dev.h"
#include "testing/test_env.h"

namespace korvane::testing {
namespace {

// The callback lives in this program, which stays; it returns into the
// library's code once the test lets it.
std::atomic<bool> g_entered{false}, g_release{false}, g_returned{false};

void KORVANE_CALLBACK heldKey() {
    g_entered.store(true);
    while (!g_release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    g_returned.store(true);
}

template <typename T>
bool waitUntil(const T& condition, int timeoutMs = 3000) {
    for (int i = 0; i < timeoutMs && !condition(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return condition();
}

// Runs in a child of its own (a crash there fails the test instead of ending
// the test program); any failure ends it with a code that says which step.
void unloadWhileConnected() {
    alarm(20);  // a hang ends the child too
    sim::Board board;
    std::string why;
    if (!sim::privateDevLink("ttyS5", board.ptyPath(), &why)) std::_Exit(10);
    void* library = dlopen(KORVANE_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library) std::_Exit(11);
    auto connect = reinterpret_cast<int (*)()>(dlsym(library, "Connect"));
    auto registerKey = reinterpret_cast<void (*)(KeyCallback)>(dlsym(library, "RegisterKeyCallBackFunction"));
    if (!connect || !registerKey || connect() != 1) std::_Exit(12);
    registerKey(heldKey);
    sim::raiseKey(board, 0x81);
    if (!waitUntil([] { return g_entered.load(); })) std::_Exit(13);

    if (dlclose(library) != 0) std::_Exit(14);
    g_release.store(true);
    if (!waitUntil([] { return g_returned.load(); })) std::_Exit(15);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the thread is back in the library

    // Still loaded, still connected, still answering.
    void* again = dlopen(KORVANE_SHARED_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    if (!again) std::_Exit(16);
    auto getVersion = reinterpret_cast<int (*)(int*)>(dlsym(again, "GetMCUVersion"));
    auto disconnect = reinterpret_cast<int (*)()>(dlsym(again, "Disconnect"));
    int version = 0;
    if (!getVersion || getVersion(&version) != 1 || version != 7) std::_Exit(17);
    disconnect();
    dlclose(again);
    std::_Exit(0);
}

TEST(Unload, DlcloseWhileConnectedWithACallbackRunningNeitherCrashesNorHangs) {
    KORVANE_REQUIRE_PRIVATE_DEV();
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(unloadWhileConnected(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace korvane::testing
