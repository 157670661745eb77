/*
 * Numbers events as they arrive, stores each in the slot given by its number modulo the ring's
 * size, and works out from the numbers where a client's stream goes on.
 */
#include "event_ring.h"

#include <sys/random.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

namespace korvane::daemon {

// At least one slot, since push() and at() take the remainder by the size.
EventRing::EventRing(size_t capacity, std::string epoch)
    : epoch_(std::move(epoch)), events_(capacity > 0 ? capacity : 1) {}

uint64_t EventRing::push(const protocol::BoardEvent& event, int64_t timeUs) {
    const uint64_t sequence = next_++;
    events_[sequence % events_.size()] = {sequence, timeUs, event};
    // Once the ring is full, count_ stays put while next_ grows, so each push moves oldest() up by
    // one.
    if (count_ < events_.size()) ++count_;
    return sequence;
}

bool EventRing::startAfter(const std::string& epoch, uint64_t after, StreamStart* start) const {
    if (epoch != epoch_) after = 0;
    if (after >= next_) return false;
    // With 7 to 10 held and after 3, the stream starts at 7 and misses 3 events (4 to 6). The
    // check above keeps after + 1 from overflowing.
    const uint64_t next = after + 1 >= oldest() ? after + 1 : oldest();
    *start = {next, next - (after + 1)};
    return true;
}

std::string newEpoch() {
    uint64_t bits[2] = {};
    if (getrandom(bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        bits[0] = static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
        bits[1] = static_cast<uint64_t>(getpid()) << 32 ^ bits[0] * 0x9E3779B97F4A7C15u;
    }
    char text[33];
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(bits[0]),
                  static_cast<unsigned long long>(bits[1]));
    return text;
}

}  // namespace korvane::daemon
