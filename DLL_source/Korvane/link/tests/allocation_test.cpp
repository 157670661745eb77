// The request path allocates nothing: neither the calling thread nor the
// receive thread touches the heap while gets, sets and relayed requests go
// back and forth.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>

#include "Korvane.h"
#include "testing/board_fixture.h"

namespace {
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};
// The simulated board allocates freely; its thread marks itself out.
thread_local bool t_notCounted = false;

void* countedAlloc(std::size_t n) {
    if (g_counting.load(std::memory_order_relaxed) && !t_notCounted) g_allocations.fetch_add(1);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t n) { return countedAlloc(n); }
void* operator new[](std::size_t n) { return countedAlloc(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace korvane::testing {
namespace {

using AllocationTest = BoardTest;

TEST_F(AllocationTest, GetsSetsAndRelayedRequestsAllocateNothingOnTheRequestPath) {
    // The board's handlers run on its thread: let that thread mark itself.
    board->handle(0x00, 0x02, 0x01, [](const sim::Frame&, sim::BoardState&) {
        t_notCounted = true;
        return sim::Reply::bytes({5});
    });
    board->withState([](sim::BoardState& s) { s.pack.answerDelayMs = 0; });

    int v = 0, w = 0;
    unsigned char registers[8] = {};
    const unsigned char written[2] = {0x0A, 0x08};
    unsigned char links[8] = {};
    // One of each shape of request: plain gets, a get with request data, the
    // G-sensor runs both ways, byte-buffer gets, sets, relayed gets and sets,
    // and a call refused before sending.
    const struct {
        const char* name;
        std::function<int()> call;
        int result;
    } calls[] = {
        {"GetMCUVersion", [&] { return GetMCUVersion(&v); }, 1},
        {"GetSupplyVoltage", [&] { return GetSupplyVoltage(&v); }, 1},
        {"GetSIMCardStatus", [&] { return GetSIMCardStatus(1, &v); }, 1},
        {"GetGsensorData", [&] { return GetGsensorData(44, registers, 2); }, 1},
        {"SetGsensorData", [&] { return SetGsensorData(44, written, 2); }, 1},
        {"GetAllPortLinkStatus", [&] { return GetAllPortLinkStatus(links); }, 1},
        {"SetWWANControl", [&] { return SetWWANControl(1, 0, 1); }, 1},
        {"SetAlarmTimer", [&] { return SetAlarmTimer(6, 30, 0); }, 1},
        {"ExBat_GetMCUVersion", [&] { return ExBat_GetMCUVersion(&v); }, 1},
        {"ExBat_GetThresholdSetting", [&] { return ExBat_GetThresholdSetting(&v, &w); }, 1},
        {"ExBat_SetMDOControl", [&] { return ExBat_SetMDOControl(1, 0); }, 1},
        {"GetMCUVersion(nullptr)", [&] { return GetMCUVersion(nullptr); }, -13},
    };
    ASSERT_EQ(GetMCUVersion(&v), 1);  // warms up; the board's thread is marked from now on
    for (const auto& c : calls) ASSERT_EQ(c.call(), c.result) << c.name;  // first uses may set things up

    for (const auto& c : calls) {
        g_allocations = 0;
        g_counting = true;
        for (int i = 0; i < 50; ++i) {
            if (c.call() != c.result) break;
        }
        g_counting = false;
        EXPECT_EQ(g_allocations.load(), 0) << c.name;
        EXPECT_EQ(c.call(), c.result) << c.name;
    }
}

TEST(CountingAllocator, CountsAnAllocation) {
    // Guards the test above against an allocator that never counts.
    g_allocations = 0;
    g_counting = true;
    int* p = new int(3);
    g_counting = false;
    delete p;
    EXPECT_EQ(g_allocations.load(), 1);
}

}  // namespace
}  // namespace korvane::testing
