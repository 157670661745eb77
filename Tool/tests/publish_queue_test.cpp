// The publisher's queue of events on disk, by itself: what a restart finds,
// how the count of dropped events is told once, and what a damaged journal
// leaves.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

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
    std::vector<fs::path> files() const {
        std::vector<fs::path> all;
        for (const fs::directory_entry& e : fs::directory_iterator(dir)) all.push_back(e.path().filename());
        std::sort(all.begin(), all.end());
        return all;
    }
    fs::path onlySegment() const {
        const std::vector<fs::path> all = files();
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? fs::path() : dir / all[0];
    }

    fs::path dir;
};

TEST_F(QueueTest, ARestartFindsTheEventsInOrderWithTheirEpochAndNumbersOnAfterTheLast) {
    std::string epoch;
    {
        EventQueue queue(dir, 10);
        epoch = queue.epoch();
        EXPECT_EQ(epoch.size(), 16u);
        for (int v = 0; v < 3; ++v) EXPECT_EQ(queue.push(event(v)), static_cast<uint64_t>(v + 1));
        queue.sync();
        EXPECT_EQ(queue.sendableThrough(), 3u);
        queue.remove(1);
    }
    // A segment half made when the program stopped is no part of it.
    std::ofstream(dir / "00000000000000000009.journal.tmp") << "garbage";
    EventQueue queue(dir, 10);
    EXPECT_EQ(queue.epoch(), epoch);
    ASSERT_EQ(queue.size(), 2u);
    EXPECT_EQ(sent(queue, 0), (json{{"event", "battery"}, {"value", 1}, {"sequence", 2}, {"epoch", epoch}}));
    EXPECT_EQ(queue.sequenceAt(1), 3u);
    EXPECT_EQ(queue.sendableThrough(), 3u);
    EXPECT_FALSE(fs::exists(dir / "00000000000000000009.journal.tmp"));
    EXPECT_TRUE(queue.takeWarnings().empty());
    EXPECT_EQ(queue.push(event(9)), 4u);
    // Acknowledged out of order: what waits is what the broker lacks.
    queue.remove(4);
    queue.remove(2);
    EventQueue again(dir, 10);
    ASSERT_EQ(again.size(), 2u);  // 4 again: its acknowledgement was not the oldest's
    EXPECT_EQ(again.sequenceAt(0), 3u);
    again.remove(3);
    again.remove(4);
    EventQueue empty(dir, 10);
    EXPECT_EQ(empty.size(), 0u);
    EXPECT_EQ(empty.epoch(), epoch);
    EXPECT_EQ(empty.push(event(0)), 5u);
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
    // Sent with it and acknowledged: told, also for the next start.
    EXPECT_EQ(sent(again, 0)["dropped"], 2);
    again.remove(3);
    EXPECT_EQ(again.droppedBeforeOldest(), 0u);
    EXPECT_FALSE(sent(again, 0).contains("dropped"));
    EXPECT_EQ(EventQueue(dir, 3).droppedBeforeOldest(), 0u);

    // A smaller bound at the next start drops the oldest of what is there.
    for (int v = 0; v < 2; ++v) again.push(event(v));
    {
        EventQueue smaller(dir, 1);
        EXPECT_EQ(smaller.size(), 1u);
        EXPECT_EQ(smaller.droppedBeforeOldest(), 2u);
    }
    EXPECT_EQ(EventQueue(dir, 1).droppedBeforeOldest(), 2u);
}

// A power cut tears the last record, or the disk changes a byte: the
// damaged rest is cut off, said once, and counted as dropped; what came
// before it stays, and the next start finds a whole journal.
TEST_F(QueueTest, ADamagedTailIsCutOffSaidOnceAndCountedAsDropped) {
    struct Case {
        const char* what;
        int events;                                  // pushed and synced
        std::function<void(const fs::path&)> damage;  // to the segment
        size_t kept;                                 // events found
        uint64_t dropped;
    };
    const auto cutBy = [](off_t bytes) {
        return [bytes](const fs::path& p) { ASSERT_EQ(truncate(p.c_str(), static_cast<off_t>(fs::file_size(p)) - bytes), 0); };
    };
    const Case cases[] = {
        {"the last event torn", 4, cutBy(10), 3, 1},
        {"a byte changed in the second event", 4,
         [](const fs::path& p) {
             std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
             std::string text((std::istreambuf_iterator<char>(f)), {});
             const size_t second = text.find("\"value\":1");
             ASSERT_NE(second, std::string::npos);
             f.seekp(static_cast<std::streamoff>(second + 8));
             f.put('7');
         },
         1, 3},
        {"garbage after the last event", 2, [](const fs::path& p) { std::ofstream(p, std::ios::app) << "\x01\x02xyz"; }, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir);
        std::string epoch;
        {
            EventQueue queue(dir, 10);
            epoch = queue.epoch();
            for (int v = 0; v < c.events; ++v) queue.push(event(v));
            queue.sync();
        }
        c.damage(onlySegment());
        {
            EventQueue queue(dir, 10);
            const std::vector<std::string> warnings = queue.takeWarnings();
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_NE(warnings[0].find("was damaged at byte"), std::string::npos) << warnings[0];
            ASSERT_EQ(queue.size(), c.kept);
            for (size_t i = 0; i < c.kept; ++i) EXPECT_EQ(queue.sequenceAt(i), i + 1);
            EXPECT_EQ(queue.epoch(), epoch);
            EXPECT_EQ(queue.droppedBeforeOldest(), c.dropped);
            EXPECT_EQ(sent(queue, 0)["dropped"], c.dropped);
            // The numbers go on after the last whole event.
            EXPECT_EQ(queue.push(event(50)), c.kept + 1);
        }
        EventQueue whole(dir, 10);
        EXPECT_TRUE(whole.takeWarnings().empty());
        EXPECT_EQ(whole.size(), c.kept + 1);
    }

    // Nothing readable at all: new numbers, under a new epoch, said.
    std::string epoch;
    {
        EventQueue queue(dir, 10);
        epoch = queue.epoch();
    }
    std::ofstream(onlySegment(), std::ios::trunc) << "";
    EventQueue fresh(dir, 10);
    EXPECT_NE(fresh.epoch(), epoch);
    EXPECT_EQ(fresh.takeWarnings().size(), 2u);
    EXPECT_EQ(fresh.push(event(0)), 1u);
}

// The previous layout (a file per event, a state file) is taken up with
// its numbers, once, and its files go.
TEST_F(QueueTest, TheFileOfEachEventOfAnEarlierVersionIsTakenUpOnce) {
    std::ofstream(dir / "state.json") << R"({"next_sequence": 8, "dropped": 2})";
    std::ofstream(dir / "00000000000000000005.json") << R"({"event":"battery","value":5,"sequence":5})";
    std::ofstream(dir / "00000000000000000006.json.tmp") << R"({"event")";
    std::ofstream(dir / "00000000000000000007.json") << R"({"event":"battery","value":7,"sequence":7})";
    std::ofstream(dir / "00000000000000000003.json.bad") << "garbage";
    {
        EventQueue queue(dir, 10);
        ASSERT_EQ(queue.size(), 2u);
        EXPECT_EQ(queue.sequenceAt(0), 5u);
        EXPECT_EQ(sent(queue, 0)["dropped"], 2);
        EXPECT_EQ(sent(queue, 1)["value"], 7);
        EXPECT_EQ(queue.push(event(8)), 8u);
    }
    for (const fs::path& f : files()) EXPECT_EQ(f.extension(), ".journal") << f;
    EventQueue again(dir, 10);
    EXPECT_EQ(again.size(), 3u);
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

// A segment made for an event is named after it and holds it: a stop
// between the two leaves no number that no record has.
TEST_F(QueueTest, ASegmentIsNamedAfterTheFirstEventItHolds) {
    {
        EventQueue queue(dir, 100000);
        for (int v = 0; v < 1500; ++v) queue.push(event(v % 256));
    }
    ASSERT_GE(files().size(), 3u);
    for (const fs::path& f : files()) {
        std::ifstream in(dir / f);
        std::string line;
        uint64_t first = 0;
        while (std::getline(in, line) && first == 0) {
            const json record = json::parse(line.substr(9));
            if (record.contains("message")) first = record["sequence"];
        }
        EXPECT_EQ(std::stoull(f.stem().string()), first) << f;
    }
}

// Thousands of events acknowledged as they go: the disk holds the last
// segments only, a few bytes per event more than its message.
TEST_F(QueueTest, AcknowledgedSegmentsLeaveTheDisk) {
    EventQueue queue(dir, 100000);
    for (int v = 0; v < 5000; ++v) {
        queue.push(event(v % 256));
        if (v % 10 == 9) {
            queue.sync();
            for (int k = 9; k >= 0; --k) queue.remove(static_cast<uint64_t>(v - k + 1));
        }
    }
    uintmax_t bytes = 0;
    for (const fs::path& f : files()) bytes += fs::file_size(dir / f);
    EXPECT_LE(files().size(), 2u);
    EXPECT_LT(bytes, 2u * 64 * 1024 + 1024);
    EXPECT_EQ(EventQueue(dir, 100000).size(), 0u);
}

// The place of the last event taken from korvaned's ring is what a
// restarted publisher asks after: it is found again after every event is
// acknowledged and its segments gone, and a stop just after a new segment
// was made, before its event's record, asks for that event again.
TEST_F(QueueTest, TheDaemonsPlaceOfTheLastEventTakenSurvivesARestart) {
    const std::string daemonEpoch(32, 'c');
    uint64_t last = 0;
    {
        EventQueue queue(dir, 100000);
        EXPECT_TRUE(queue.daemonPosition().epoch.empty());
        for (uint64_t n = 1; n <= 1500; ++n) last = queue.push(event(1), {daemonEpoch, n + 100});
        queue.sync();
        for (uint64_t n = 1; n <= last; ++n) queue.remove(n);
    }
    {
        EventQueue queue(dir, 100000);
        EXPECT_EQ(queue.size(), 0u);
        EXPECT_EQ(queue.daemonPosition().epoch, daemonEpoch);
        EXPECT_EQ(queue.daemonPosition().sequence, 1600u);
        // Events until the next segment is made for one.
        const size_t before = files().size();
        uint64_t n = 1601;
        while (files().size() == before) queue.push(event(2), {daemonEpoch, n++});
    }
    // The newest segment as a stop right after it was made leaves it: its
    // first record alone.
    const fs::path newest = dir / files().back();
    std::ifstream in(newest);
    std::string header;
    std::getline(in, header);
    in.close();
    std::ofstream(newest, std::ios::trunc) << header << "\n";
    EventQueue queue(dir, 100000);
    const json lastWhole = json::parse(queue.payloadToSend(queue.size() - 1));
    EXPECT_EQ(queue.daemonPosition().sequence, 1600u + queue.size()) << lastWhole;
}

// The daemon's count of events its ring no longer held goes with the event
// after the gap, beside what the queue dropped itself.
TEST_F(QueueTest, EventsTheDaemonLostAreCountedOnTheNextOne) {
    EventQueue queue(dir, 2);
    queue.push(event(1), {std::string(32, 'c'), 10});
    queue.push(event(2), {std::string(32, 'c'), 20}, 9);
    EXPECT_FALSE(sent(queue, 0).contains("dropped"));
    EXPECT_EQ(sent(queue, 1)["dropped"], 9);
    queue.push(event(3), {std::string(32, 'c'), 21});  // the limit drops the first
    EXPECT_EQ(sent(queue, 0)["dropped"], 10) << "its own 9 and the one the queue dropped";
}

}  // namespace
}  // namespace korvane::tool
