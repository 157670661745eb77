// The publisher's queue of events on disk, by itself: what a restart finds,
// and how the count of dropped events is told once.
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "publish_queue.h"

namespace korvane::tool {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class QueueTest : public ::testing::Test {
protected:
    QueueTest() {
        char name[] = "/tmp/korvane-queue-XXXXXX";
        dir = mkdtemp(name);
    }
    ~QueueTest() override { fs::remove_all(dir); }

    static json event(int value) { return {{"event", "battery"}, {"value", value}}; }
    static json sent(EventQueue& queue, size_t i) { return json::parse(queue.payloadToSend(i)); }

    fs::path dir;
};

TEST_F(QueueTest, ARestartFindsTheEventsInOrderAndNumbersOnAfterTheLast) {
    {
        EventQueue queue(dir, 10);
        for (int v = 0; v < 3; ++v) EXPECT_EQ(queue.push(event(v)), static_cast<uint64_t>(v + 1));
        queue.remove(1);
    }
    // A file half written when the program stopped, and one that is no
    // message: neither is sent, and the second is kept aside.
    std::ofstream(dir / "00000000000000000009.json.tmp") << "{\"event\"";
    std::ofstream(dir / "00000000000000000004.json") << "garbage";
    EventQueue queue(dir, 10);
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(sent(queue, 0), (json{{"event", "battery"}, {"value", 1}, {"sequence", 2}}));
    EXPECT_EQ(queue.sequenceAt(1), 3u);
    EXPECT_TRUE(fs::exists(dir / "00000000000000000004.json.bad"));
    // The numbers go on from the state, past every number used.
    EXPECT_EQ(queue.push(event(9)), 5u);
    queue.remove(2);
    queue.remove(3);
    queue.remove(5);
    EventQueue empty(dir, 10);
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_EQ(empty.push(event(0)), 6u);
}

TEST_F(QueueTest, TheDroppedCountGoesWithTheOldestEventUntilTheBrokerHasIt) {
    EventQueue queue(dir, 3);
    for (int v = 0; v < 5; ++v) queue.push(event(v));
    ASSERT_EQ(queue.size(), 3u);
    EXPECT_EQ(queue.sequenceAt(0), 3u);
    EXPECT_EQ(sent(queue, 0)["dropped"], 2);
    EXPECT_FALSE(sent(queue, 1).contains("dropped"));
    // Acknowledged before its count was sent: the count stays.
    EventQueue again(dir, 3);
    again.remove(4);
    EXPECT_EQ(again.droppedBeforeOldest(), 2u);
    // Sent with it and acknowledged: told.
    EXPECT_EQ(sent(again, 0)["dropped"], 2);
    again.remove(3);
    EXPECT_EQ(again.droppedBeforeOldest(), 0u);
    EXPECT_FALSE(sent(again, 0).contains("dropped"));

    // A smaller bound at the next start drops the oldest of what is there.
    for (int v = 0; v < 2; ++v) again.push(event(v));
    EventQueue smaller(dir, 1);
    EXPECT_EQ(smaller.size(), 1u);
    EXPECT_EQ(smaller.droppedBeforeOldest(), 2u);
    EXPECT_EQ(json::parse(std::ifstream(dir / "state.json"))["dropped"], 2);
}

TEST_F(QueueTest, ADirectoryThatCannotBeMadeIsOneLine) {
    std::ofstream(dir / "file") << "";
    try {
        EventQueue queue(dir / "file" / "queue", 10);
        FAIL() << "no error";
    } catch (const QueueError& e) {
        EXPECT_NE(e.message.find("cannot be made"), std::string::npos) << e.message;
        EXPECT_EQ(e.message.find('\n'), std::string::npos);
    }
}

}  // namespace
}  // namespace korvane::tool
