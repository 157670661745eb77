// The ring and the event stream's lines on their own: no socket, no clock.
#include <gtest/gtest.h>

#include <string>

#include "event_ring.h"
#include "event_stream.h"

namespace korvane::daemon {
namespace {

using protocol::BoardEvent;
using protocol::EventKind;

const std::string kEpoch(32, 'a');
const std::string kOther(32, 'b');

// Sequences start at 1, so event i gets number i + 1 and carries the value i % 256: number 25 has
// the value 24. The times rise by one per event.
EventRing ringOf(size_t capacity, int events) {
    EventRing ring(capacity, kEpoch);
    for (int i = 0; i < events; ++i) ring.push({EventKind::SystemAlarm, i % 256}, 1000000 + i);
    return ring;
}

TEST(EventRingTest, KeepsTheNewestAndSaysWhereAStreamGoesOn) {
    const EventRing ring = ringOf(16, 40);  // holds 25 to 40
    EXPECT_EQ(ring.oldest(), 25u);
    EXPECT_EQ(ring.newest(), 40u);
    EXPECT_EQ(ring.at(25).event.value, 24);
    EXPECT_EQ(ring.at(40).sequence, 40u);
    // missed counts the numbers between the one the client has and the first it gets, next - after
    // - 1: after 10, with 25 the oldest, 11 to 24 are gone, which makes 14. Under another epoch
    // the client's number means nothing, so 1000 counts as 0 and 24 are missed.
    const struct {
        const char* what;
        std::string epoch;
        uint64_t after;
        uint64_t next, missed;
    } rows[] = {
        {"within the ring", kEpoch, 30, 31, 0},
        {"the one before the oldest", kEpoch, 24, 25, 0},
        {"older than the ring", kEpoch, 10, 25, 14},
        {"from the start", kEpoch, 0, 25, 24},
        {"the newest: only new ones", kEpoch, 40, 41, 0},
        {"another run's: this run's from its start", kOther, 1000, 25, 24},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        StreamStart start{};
        ASSERT_TRUE(ring.startAfter(row.epoch, row.after, &start));
        EXPECT_EQ(start.next, row.next);
        EXPECT_EQ(start.missed, row.missed);
    }
    StreamStart start{};
    // 40 may be asked after, as a client that is up to date does; 41 under the ring's own epoch is
    // refused, not taken as a wish to wait.
    EXPECT_FALSE(ring.startAfter(kEpoch, 41, &start)) << "a number this run never gave";
    EXPECT_EQ(ring.startNew().next, 41u);
}

TEST(EventRingTest, AnEmptyRingStartsEveryoneAtOne) {
    const EventRing ring = ringOf(16, 0);
    StreamStart start{};
    // The 7 is another epoch's number, so it is dropped and nothing counts as missed.
    ASSERT_TRUE(ring.startAfter(kOther, 7, &start));
    EXPECT_EQ(start.next, 1u);
    EXPECT_EQ(start.missed, 0u);
    // Under the ring's own epoch even 1 is too high before the first push.
    EXPECT_FALSE(ring.startAfter(kEpoch, 1, &start));
}

TEST(EventStreamTest, RequestsAreTakenOnlyWhole) {
    const std::string upper(32, 'A');
    // line is a std::string so that the last row keeps its NUL: 11 bytes, which as a C string
    // would end early and read as the valid EVENTS NEW.
    const struct {
        std::string line;
        bool ok;
        StreamRequest::Kind kind;
        uint64_t after;
    } rows[] = {
        {"EVENTS NEW", true, StreamRequest::Kind::New, 0},
        {"EVENTS ALL", true, StreamRequest::Kind::All, 0},
        {"EVENTS SINCE " + kEpoch + " 0", true, StreamRequest::Kind::Since, 0},
        {"EVENTS SINCE " + upper + " 18446744073709551615", true, StreamRequest::Kind::Since, UINT64_MAX},
        {"EVENTS SINCE " + kEpoch + " 18446744073709551616", false, {}, 0},  // past 64 bits
        {"EVENTS SINCE " + kEpoch + " -1", false, {}, 0},
        {"EVENTS SINCE " + kEpoch + " 12x", false, {}, 0},
        {"EVENTS SINCE " + kEpoch + " 1 2", false, {}, 0},
        {"EVENTS SINCE " + kEpoch + " 1 ", false, {}, 0},
        {"EVENTS SINCE " + kEpoch + "  1", false, {}, 0},
        {"EVENTS SINCE " + kEpoch, false, {}, 0},
        {"EVENTS SINCE abc 1", false, {}, 0},
        {"EVENTS SINCE " + std::string(32, 'g') + " 1", false, {}, 0},
        {"EVENTS NEW ", false, {}, 0},
        {"EVENTS NEW 1", false, {}, 0},
        {"EVENTS", false, {}, 0},
        {"EVENTS LATER", false, {}, 0},
        {"events new", false, {}, 0},
        {std::string("EVENTS NEW\0", 11), false, {}, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        // Made anew for each row, so that nothing an earlier row parsed can make this one pass.
        StreamRequest request;
        std::string why;
        EXPECT_EQ(parseStreamRequest(row.line, &request, &why), row.ok) << why;
        if (!row.ok) {
            EXPECT_FALSE(why.empty());
            continue;
        }
        EXPECT_EQ(request.kind, row.kind);
        EXPECT_EQ(request.after, row.after);
        // One of the two Since rows sends its epoch in capitals, yet both must come back as
        // kEpoch: the parser lowers the case.
        if (row.kind == StreamRequest::Kind::Since) {
            EXPECT_EQ(request.epoch, kEpoch);
        }
    }
}

TEST(EventStreamTest, LinesAsTheManPageGivesThem) {
    char text[kStreamLineLimit];
    // The time is in microseconds: its last six digits become the fraction.
    const RingEvent alarm{42, 1767369600123456, {EventKind::SystemAlarm, 5}};
    EXPECT_EQ(std::string(text, formatEvent(alarm, text, sizeof text)), "EVENT 42 1767369600.123456 system-alarm 5\n");
    // A fraction of 1 is padded to 000001, since .1 would read as 100000 microseconds; the sleep
    // key's -1 stays out of the line.
    const RingEvent key{43, 1767369600000001, {EventKind::SleepKey, -1}};
    EXPECT_EQ(std::string(text, formatEvent(key, text, sizeof text)), "EVENT 43 1767369600.000001 sleep-key\n");
    // 20 digits of sequence and 19 of time, the widest these two types can give.
    const RingEvent longest{UINT64_MAX, INT64_MAX, {EventKind::PortChange, 255}};
    EXPECT_GT(formatEvent(longest, text, sizeof text), 0u) << "the longest event line fits";
    const EventRing ring = ringOf(16, 40);
    EXPECT_EQ(std::string(text, formatFrom(ring, {25, 14}, text, sizeof text)),
              "FROM " + kEpoch + " 25 MISSED 14\n");
    EXPECT_EQ(std::string(text, formatMissed(7, text, sizeof text)), "MISSED 7\n");
    char refusal[kStreamRequestLimit];
    const std::string line(refusal, formatRefused(std::string(500, 'x'), refusal, sizeof refusal));
    EXPECT_LT(line.size(), sizeof refusal);
    EXPECT_EQ(line.back(), '\n') << "a long reason is cut, its line still whole";
}

}  // namespace
}  // namespace korvane::daemon
