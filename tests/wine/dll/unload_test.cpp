// A host that frees the library while it is connected and one of its
// callbacks runs. The library's threads hold it loaded, so FreeLibrary
// returns at once, the library keeps answering, and it goes away only when
// it is disconnected and its last thread has ended.
//
// The test program is linked with Korvane.dll, which FreeLibrary would never
// unload; it loads a copy under another name, which is a module of its own.
#include <atomic>

#include "link_fixture.h"

namespace korvane::wine {
namespace {

constexpr wchar_t kCopy[] = L"Korvane_unload.dll";

std::atomic<bool> g_entered{false}, g_release{false}, g_returned{false};

void KORVANE_CALLBACK heldKey() {
    g_entered = true;
    while (!g_release) Sleep(1);
    g_returned = true;
}

template <typename Condition>
bool waitUntil(Condition condition, int timeoutMs = 3000) {
    const auto start = Clock::now();
    while (!condition() && since(start).count() < timeoutMs) Sleep(5);
    return condition();
}

template <typename Fn>
Fn exported(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

using UnloadTest = FreshBoardTest;

TEST_F(UnloadTest, FreeLibraryWhileConnectedReturnsAtOnceAndTheLibraryStaysUntilItsThreadsEnd) {
    HMODULE library = LoadLibraryW(kCopy);
    ASSERT_NE(library, nullptr) << GetLastError();
    auto connect = exported<int(KORVANE_CALL*)()>(library, "Connect");
    auto registerKey = exported<void(KORVANE_CALL*)(KeyCallback)>(library, "RegisterKeyCallBackFunction");
    ASSERT_TRUE(connect && registerKey);
    ASSERT_EQ(connect(), 1) << consoleText();
    registerKey(heldKey);
    peer("key 0x81");
    ASSERT_TRUE(waitUntil([] { return g_entered.load(); }));

    const auto start = Clock::now();
    EXPECT_TRUE(FreeLibrary(library));
    EXPECT_LT(since(start).count(), 1000);
    g_release = true;
    ASSERT_TRUE(waitUntil([] { return g_returned.load(); }));

    // Still loaded and connected: it answers.
    HMODULE again = LoadLibraryW(kCopy);
    ASSERT_EQ(again, library);
    auto getVersion = exported<int(KORVANE_CALL*)(int*)>(again, "GetMCUVersion");
    auto disconnect = exported<int(KORVANE_CALL*)()>(again, "Disconnect");
    int version = 0;
    EXPECT_EQ(getVersion(&version), 1);
    EXPECT_EQ(version, 7);
    exported<void(KORVANE_CALL*)(KeyCallback)>(again, "RegisterKeyCallBackFunction")(nullptr);
    disconnect();

    // Given back by the last thread as it ends, the library goes. The last
    // may be the trace's writer, which ends after some idle seconds.
    EXPECT_TRUE(FreeLibrary(again));
    EXPECT_TRUE(waitUntil([] { return GetModuleHandleW(kCopy) == nullptr; }, 15000))
        << "the library is still loaded: a thread kept its reference";
}

}  // namespace
}  // namespace korvane::wine
