#include "protocol/line_scheduler.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvane::protocol {
namespace {

using Bytes = std::vector<uint8_t>;
using Kind = Turn::Kind;
using Answer = Verdict::Kind;

constexpr uint64_t kMs = 1000;
constexpr Header kPortPower{device::kPoe, command::kGet, 0x0C};  // its answer does not name the port
constexpr Header kVoltage{device::kMcu, command::kGet, 0x0B};
constexpr Header kIgnition{device::kMcu, command::kGet, 0x0A};
constexpr Header kRelayHeader{device::kRelay, command::kRelay, 0x01};

Bytes wire(Header header, Bytes data) {
    Bytes out(wireCapacity(data.size()));
    out.resize(encode(out.data(), out.size(), header, data.data(), data.size()));
    return out;
}

// The scheduler as a driver runs it: bytes from the line go through a
// decoder, each frame to the scheduler; the verdicts are kept.
struct Driver final : FrameSink {
    explicit Driver(size_t owners = 4, size_t perOwner = 4) : scheduler(owners, perOwner) {}

    void submit(uint32_t owner, uint32_t tag, Header header, uint64_t expiresUs = 60'000 * kMs, Bytes data = {}) {
        ASSERT_TRUE(scheduler.submit({header, owner, tag, expiresUs, RequestData::of(data.data(), data.size())}));
    }
    Turn next() { return scheduler.next(now, decoder.position()); }
    // The tag of the request written next (asserts that it is a Write).
    uint32_t written() {
        const Turn turn = next();
        EXPECT_EQ(turn.kind, Kind::Write);
        return turn.request.tag;
    }
    void line(const Bytes& bytes) { decoder.push(bytes.data(), bytes.size(), *this); }
    Verdict frame(Header header, Bytes data) {
        verdicts.clear();
        line(wire(header, std::move(data)));
        EXPECT_EQ(verdicts.size(), 1u);
        return verdicts.empty() ? Verdict{Answer::Nobody, {}} : verdicts.back();
    }

    void onTrace(const char*, size_t) override {}
    void onFrame(const Frame& f) override { verdicts.push_back(scheduler.onFrame(f, now)); }
    void onDrop(Drop) override {}

    LineScheduler scheduler;
    FrameDecoder decoder;
    std::vector<Verdict> verdicts;
    uint64_t now = 0;
};

TEST(LineScheduler, OwnersTakeTurnsOneRequestEachWhateverTheyHaveWaiting) {
    Driver d;
    d.submit(0, 10, kVoltage);
    d.submit(0, 11, kVoltage);
    d.submit(0, 12, kVoltage);
    d.submit(1, 20, kIgnition);
    d.submit(2, 30, kIgnition);
    std::vector<uint32_t> order;
    for (int i = 0; i < 5; ++i) {
        order.push_back(d.written());
        const bool voltage = order.back() < 20;
        EXPECT_EQ(d.next().kind, Kind::Idle);  // one request on the line
        EXPECT_EQ(d.frame(voltage ? kVoltage : kIgnition, voltage ? Bytes{1, 2} : Bytes{1}).kind, Answer::Answer);
    }
    EXPECT_EQ(order, (std::vector<uint32_t>{10, 20, 30, 11, 12}));
    EXPECT_EQ(d.next().kind, Kind::Idle);
}

TEST(LineScheduler, OnlyAFrameOfTheRequestsHeaderThatStartedAfterTheWriteAnswersIt) {
    Driver d;
    const Bytes answer = wire(kVoltage, {0x01, 0x02});
    // Half an answer of an earlier request is on its way when the request goes out.
    d.line(Bytes(answer.begin(), answer.begin() + 3));
    d.submit(0, 1, kVoltage);
    EXPECT_EQ(d.written(), 1u);
    d.line(Bytes(answer.begin() + 3, answer.end()));
    ASSERT_EQ(d.verdicts.size(), 1u);
    EXPECT_EQ(d.verdicts[0].kind, Answer::Stray);
    EXPECT_TRUE(d.scheduler.busy());

    struct Case { Header header; Bytes data; Answer kind; } cases[] = {
        {kIgnition, {1}, Answer::Stray},                           // another item
        {{device::kMcu, command::kEvent, 0x01}, {0x81}, Answer::Event},  // a key, for everybody
        {{device::kMcu, command::kGet, 0x7F}, {1}, Answer::Nobody},      // no item at all
        {kVoltage, {0x03, 0x04}, Answer::Answer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        const Verdict v = d.frame(c.header, c.data);
        EXPECT_EQ(v.kind, c.kind);
        EXPECT_EQ(d.scheduler.busy(), c.kind != Answer::Answer);
    }
    EXPECT_EQ(d.frame(kVoltage, {0x03, 0x04}).kind, Answer::Stray);  // a copy answers nothing
}

TEST(LineScheduler, TheRelayTakesAnyRelayAnswerButNotThePacksAlarm) {
    Driver d;
    d.submit(0, 1, kRelayHeader);
    EXPECT_EQ(d.written(), 1u);
    const Bytes alarm = {0x08, 0xF1, 0x0A, 0x04, 0x01, 0x09, 0x00, 0xF2};
    Bytes alarmWithCrc = alarm;
    alarmWithCrc[6] = crc8(alarm.data() + 2, 4);
    EXPECT_EQ(d.frame(kRelayHeader, alarmWithCrc).kind, Answer::Event);
    EXPECT_EQ(d.frame({device::kRelay, command::kRelay, 0x00}, {0x07, 0xF1, 0x0A, 0x02, 0x01, 0x05, 0x00, 0xF2}).kind,
              Answer::Answer);
}

TEST(LineScheduler, AnUnansweredRequestLeavesTheLineAtItsLimitTheRelayAtTwice) {
    for (const Header header : {kVoltage, kRelayHeader}) {
        Driver d;
        const uint64_t limit = header.device == device::kRelay ? 2000 * kMs : 1000 * kMs;
        d.submit(0, 1, header);
        d.submit(1, 2, kIgnition);
        d.now = 5 * kMs;
        EXPECT_EQ(d.written(), 1u);
        EXPECT_EQ(d.scheduler.nextDeadlineUs(d.now), d.now + limit);
        ScheduledRequest gone{};
        d.now += limit - 1;
        EXPECT_FALSE(d.scheduler.expire(d.now, &gone));
        EXPECT_EQ(d.next().kind, Kind::Idle);
        d.now += 1;
        ASSERT_TRUE(d.scheduler.expire(d.now, &gone));
        EXPECT_EQ(gone.tag, 1u);
        EXPECT_EQ(d.written(), 2u);
    }
}

TEST(LineScheduler, ARequestWhoseCallerGaveUpIsRefusedUnsent) {
    Driver d;
    d.submit(0, 1, kVoltage);
    d.submit(1, 2, kIgnition, 300 * kMs);
    d.submit(1, 3, kIgnition, 2000 * kMs);
    EXPECT_EQ(d.written(), 1u);
    d.now = 400 * kMs;
    EXPECT_EQ(d.frame(kVoltage, {1, 2}).kind, Answer::Answer);
    const Turn expired = d.next();
    EXPECT_EQ(expired.kind, Kind::Expired);
    EXPECT_EQ(expired.request.tag, 2u);
    EXPECT_EQ(d.written(), 3u);
}

TEST(LineScheduler, PortChangesAreAcknowledgedBetweenRequestsNeverInsideOne) {
    Driver d;
    d.submit(0, 1, kVoltage);
    d.submit(0, 2, kVoltage);
    EXPECT_EQ(d.written(), 1u);
    EXPECT_EQ(d.frame({device::kPoe, command::kEvent, 0x01}, {0x02}).kind, Answer::Event);
    EXPECT_TRUE(d.scheduler.acknowledgeLater());
    EXPECT_EQ(d.next().kind, Kind::Idle);
    EXPECT_EQ(d.scheduler.nextDeadlineUs(d.now), 1000 * kMs);
    EXPECT_EQ(d.frame(kVoltage, {1, 2}).kind, Answer::Answer);
    EXPECT_EQ(d.next().kind, Kind::Acknowledge);
    EXPECT_EQ(d.written(), 2u);
}

// The board answers 1200 ms late: port 1's answer must not reach the
// request for port 2 that waited behind it.
TEST(LineScheduler, ALateAnswerIsDroppedInItsItemsQuietTimeAndTheNextRequestWaitsForIt) {
    Driver d;
    d.submit(0, 1, kPortPower, 60'000 * kMs, {1});
    EXPECT_EQ(d.written(), 1u);
    d.now = 500 * kMs;
    d.submit(1, 2, kPortPower, d.now + 980 * kMs, {2});
    d.submit(2, 3, kVoltage);
    d.now = 1000 * kMs;
    ScheduledRequest gone{};
    ASSERT_TRUE(d.scheduler.expire(d.now, &gone));
    EXPECT_TRUE(d.scheduler.quiet(kPortPower, d.now));
    EXPECT_EQ(d.written(), 3u);  // another item goes meanwhile
    EXPECT_EQ(d.frame(kVoltage, {1, 2}).kind, Answer::Answer);
    EXPECT_EQ(d.next().kind, Kind::Idle);  // port 2 waits
    EXPECT_EQ(d.scheduler.nextDeadlineUs(d.now), 1480 * kMs);

    d.now = 1200 * kMs;
    EXPECT_EQ(d.frame(kPortPower, {11}).kind, Answer::Late);
    EXPECT_EQ(d.scheduler.lateDropped(), 1u);
    EXPECT_FALSE(d.scheduler.quiet(kPortPower, d.now));  // the one owed is in
    EXPECT_EQ(d.written(), 2u);
    EXPECT_EQ(d.frame(kPortPower, {22}).kind, Answer::Answer);
}

TEST(LineScheduler, WithoutTheLateAnswerTheItemStaysQuietForItsWholeTime) {
    Driver d;
    d.submit(0, 1, kPortPower, 60'000 * kMs, {1});
    EXPECT_EQ(d.written(), 1u);
    d.now = 1000 * kMs;
    ScheduledRequest gone{};
    ASSERT_TRUE(d.scheduler.expire(d.now, &gone));
    d.submit(1, 2, kPortPower, 1500 * kMs, {2});
    d.submit(2, 3, kPortPower, 5000 * kMs, {3});
    d.now = 1999 * kMs;
    EXPECT_EQ(d.next().kind, Kind::Expired);  // port 2's caller gave up first
    EXPECT_EQ(d.next().kind, Kind::Idle);
    EXPECT_EQ(d.scheduler.nextDeadlineUs(d.now), 2000 * kMs);
    d.now = 2000 * kMs;
    EXPECT_EQ(d.written(), 3u);
    EXPECT_EQ(d.frame(kPortPower, {33}).kind, Answer::Answer);
    d.now = 2100 * kMs;
    EXPECT_EQ(d.frame(kPortPower, {11}).kind, Answer::Stray);  // past its quiet time: nobody's
}

// A retry of the unanswered request asks the same: the late answer answers
// it too. Its own answer is then the one owed, and other ports still wait.
TEST(LineScheduler, ARetryOfTheUnansweredRequestMayGoInTheQuietTimeAndTakesTheLateAnswer) {
    Driver d;
    d.submit(0, 1, kPortPower, 60'000 * kMs, {1});
    EXPECT_EQ(d.written(), 1u);
    d.now = 1000 * kMs;
    ScheduledRequest gone{};
    ASSERT_TRUE(d.scheduler.expire(d.now, &gone));
    d.now = 1001 * kMs;
    d.submit(0, 2, kPortPower, 60'000 * kMs, {1});
    EXPECT_EQ(d.written(), 2u);
    d.now = 1050 * kMs;
    EXPECT_EQ(d.frame(kPortPower, {8}).kind, Answer::Answer);
    d.submit(1, 3, kPortPower, 60'000 * kMs, {2});
    EXPECT_EQ(d.next().kind, Kind::Idle);  // the retry's own answer is on its way
    d.now = 2050 * kMs;
    EXPECT_EQ(d.frame(kPortPower, {8}).kind, Answer::Late);
    EXPECT_EQ(d.written(), 3u);
    EXPECT_EQ(d.frame(kPortPower, {6}).kind, Answer::Answer);
}

TEST(LineScheduler, AnOwnerWhoseRequestWentUnansweredGoesBehindTheOthers) {
    Driver d;
    d.submit(0, 1, {device::kPoe, command::kGet, 0x08});
    EXPECT_EQ(d.written(), 1u);
    d.now = 1000 * kMs;
    ScheduledRequest gone{};
    ASSERT_TRUE(d.scheduler.expire(d.now, &gone));
    d.submit(0, 2, kVoltage);
    d.submit(1, 3, kIgnition);
    EXPECT_EQ(d.written(), 3u);  // owner 1 first, though owner 0 asked first
    EXPECT_EQ(d.frame(kIgnition, {1}).kind, Answer::Answer);
    d.submit(1, 4, kIgnition);
    EXPECT_EQ(d.written(), 4u);  // and again
    EXPECT_EQ(d.frame(kIgnition, {1}).kind, Answer::Answer);
    // Once others have had the line, one request in its spacing.
    EXPECT_EQ(d.next().kind, Kind::Idle);
    EXPECT_EQ(d.scheduler.nextDeadlineUs(d.now), kBehindSpacingUs);  // from its last write, at 0
    d.now = kBehindSpacingUs - 10 * kMs;
    d.submit(1, 5, kIgnition);
    EXPECT_EQ(d.written(), 5u);
    EXPECT_EQ(d.frame(kIgnition, {1}).kind, Answer::Answer);
    EXPECT_EQ(d.next().kind, Kind::Idle);
    d.now = kBehindSpacingUs;
    EXPECT_EQ(d.written(), 2u);
    EXPECT_EQ(d.frame(kVoltage, {1, 2}).kind, Answer::Answer);
    // Alone on the line, nobody else having had it since, it is not held back.
    d.submit(0, 6, kVoltage);
    EXPECT_EQ(d.written(), 6u);
    EXPECT_EQ(d.frame(kVoltage, {1, 2}).kind, Answer::Answer);

    // Once its time behind is over it takes turns as before.
    d.now = 1000 * kMs + kBehindUs;
    d.submit(1, 7, kIgnition);
    d.submit(0, 8, kVoltage);
    EXPECT_EQ(d.written(), 7u);
    d.submit(1, 9, kIgnition);
    EXPECT_EQ(d.frame(kIgnition, {1}).kind, Answer::Answer);
    EXPECT_EQ(d.written(), 8u);  // its turn, not held back
}

// A caller that waits as long as an unanswered request holds the line
// sends its next request just after the behind owner's next one went, and
// gives it up just as that one's limit passes: a request that expired
// waiting means the behind owner was not alone, so it is held back.
TEST(LineScheduler, ARequestThatExpiredWaitingHoldsTheBehindOwnerBack) {
    Driver d;
    constexpr Header kStatus{device::kPoe, command::kGet, 0x06};
    d.submit(0, 1, kStatus, 980 * kMs);
    EXPECT_EQ(d.written(), 1u);
    d.now = 5 * kMs;
    d.submit(1, 2, kIgnition, 985 * kMs);  // waits behind it for the whole limit
    d.now = 200 * kMs;
    d.submit(0, 3, kStatus, 1180 * kMs);
    d.now = 1000 * kMs;
    ScheduledRequest gone{};
    ASSERT_TRUE(d.scheduler.expire(d.now, &gone));
    const Turn expired = d.next();
    EXPECT_EQ(expired.kind, Kind::Expired);
    EXPECT_EQ(expired.request.tag, 2u);
    EXPECT_EQ(d.next().kind, Kind::Idle);  // not owner 0's next, though nobody else's waits now
    d.now = 1006 * kMs;
    d.submit(1, 4, kIgnition, 1986 * kMs);
    EXPECT_EQ(d.written(), 4u);
}

TEST(LineScheduler, AGoneOwnersRequestsAreDroppedAndItsAnswerIsNobodys) {
    Driver d(2, 2);
    d.submit(0, 1, kVoltage);
    d.submit(0, 2, kVoltage);
    EXPECT_FALSE(d.scheduler.submit({kVoltage, 0, 3, UINT64_MAX, {}}));  // its queue is full
    EXPECT_FALSE(d.scheduler.submit({kVoltage, 7, 3, UINT64_MAX, {}}));  // no such owner
    EXPECT_EQ(d.written(), 1u);
    d.scheduler.forget(0);
    EXPECT_EQ(d.scheduler.waiting(0), 0u);
    const Verdict v = d.frame(kVoltage, {1, 2});
    EXPECT_EQ(v.kind, Answer::Answer);
    EXPECT_EQ(v.request.owner, kGoneOwner);
    EXPECT_EQ(d.next().kind, Kind::Idle);
}

// A driver that writes a request a moment after next() gave it the line
// (the library: the caller writes its own frame): nothing answers it before
// written(), and its limit counts from then. A request whose write failed is
// withdrawn: the line is free and its item does not go quiet.
TEST(LineScheduler, ARequestIsAnsweredAndTimedFromItsWriteAndAWithdrawnOneLeavesNoTrace) {
    Driver d;
    d.submit(0, 1, kVoltage);
    ASSERT_EQ(d.scheduler.next(d.now, UINT64_MAX).kind, Kind::Write);
    EXPECT_EQ(d.frame(kVoltage, {1, 2}).kind, Answer::Stray) << "an answer before the write";
    d.now += 5 * kMs;
    const uint64_t limit = d.scheduler.written(d.decoder.position(), d.now);
    EXPECT_EQ(limit, d.now + uint64_t{kAnswerTimeoutMs} * kMs);
    ScheduledRequest gone{};
    EXPECT_FALSE(d.scheduler.expire(limit - 1, &gone));
    EXPECT_EQ(d.frame(kVoltage, {1, 2}).kind, Answer::Answer);

    d.submit(0, 2, kVoltage);
    EXPECT_EQ(d.written(), 2u);
    d.scheduler.withdraw();
    EXPECT_FALSE(d.scheduler.busy());
    EXPECT_FALSE(d.scheduler.quiet(kVoltage, d.now));
    d.submit(0, 3, kVoltage);
    EXPECT_EQ(d.written(), 3u) << "the item's next request waited as if the withdrawn one went unanswered";
}

// An owner holding the line for a sequence: only its requests go, and the
// acknowledgements and the others wait for the sequence's end.
TEST(LineScheduler, WhileOneOwnerHoldsTheLineOnlyItsRequestsGo) {
    Driver d;
    d.submit(0, 1, kVoltage);
    d.submit(1, 2, kIgnition);
    ASSERT_TRUE(d.scheduler.acknowledgeLater());
    const Turn held = d.scheduler.next(d.now, d.decoder.position(), 1);
    ASSERT_EQ(held.kind, Kind::Write);
    EXPECT_EQ(held.request.tag, 2u);
    EXPECT_EQ(d.frame(kIgnition, {1}).kind, Answer::Answer);
    EXPECT_EQ(d.scheduler.next(d.now, d.decoder.position(), 1).kind, Kind::Idle);
    EXPECT_EQ(d.next().kind, Kind::Acknowledge);
    EXPECT_EQ(d.written(), 1u);
}

}  // namespace
}  // namespace korvane::protocol
