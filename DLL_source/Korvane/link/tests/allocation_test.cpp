// The request path allocates nothing: neither the calling thread nor the
// receive thread touches the heap while requests go back and forth.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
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

TEST_F(AllocationTest, GetsAndSetsAllocateNothingOnTheRequestPath) {
    // The board's handlers run on its thread: let that thread mark itself.
    board->handle(0x00, 0x02, 0x01, [](const sim::Frame&, sim::BoardState&) {
        t_notCounted = true;
        return sim::Reply::bytes({5});
    });
    int v = 0;
    ASSERT_EQ(GetMCUVersion(&v), 1);  // warms up; the board's thread is marked from now on

    g_allocations = 0;
    g_counting = true;
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(GetMCUVersion(&v), 1);
        ASSERT_EQ(GetSupplyVoltage(&v), 1);
        ASSERT_EQ(GetMCUVersion(nullptr), -13);
    }
    g_counting = false;
    EXPECT_EQ(g_allocations.load(), 0);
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
