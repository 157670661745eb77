// The board's last events, kept so that a client that was away (a
// publisher restarted, a program that connects late) can ask for those it
// missed. Each event has a sequence number, from 1 in each run of the
// daemon, and its arrival time; the run's epoch (random, made at start)
// tells one run's numbers from another's.
//
// A ring of fixed size, allocated once: the newest event replaces the
// oldest, and a client that asks for events older than the ring holds is
// told how many it missed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/board_events.h"

namespace korvane::daemon {

struct RingEvent {
    uint64_t sequence;
    int64_t timeUs;  // arrival, in microseconds since 1970 (the wall clock)
    protocol::BoardEvent event;
};

// Where a client's stream starts: the next sequence it gets, and how many
// of this run's events before it are no longer held.
struct StreamStart {
    uint64_t next;
    uint64_t missed;
};

class EventRing {
public:
    EventRing(size_t capacity, std::string epoch);

    // 32 hex digits.
    const std::string& epoch() const { return epoch_; }
    size_t capacity() const { return events_.size(); }

    // Adds an event; its sequence number.
    uint64_t push(const protocol::BoardEvent& event, int64_t timeUs);

    // The oldest and newest sequence held; oldest() > newest() while empty.
    uint64_t oldest() const { return next_ - count_; }
    uint64_t newest() const { return next_ - 1; }

    // The event of a sequence in [oldest(), newest()].
    const RingEvent& at(uint64_t sequence) const { return events_[sequence % events_.size()]; }

    // For a client that has every event up to `after` of `epoch`: from
    // where its stream goes on. Of another epoch (an earlier run), every
    // event of this run is new to it. False for a sequence of this epoch
    // that was never given.
    bool startAfter(const std::string& epoch, uint64_t after, StreamStart* start) const;
    // Only the events to come.
    StreamStart startNew() const { return {next_, 0}; }

private:
    std::string epoch_;
    std::vector<RingEvent> events_;
    uint64_t next_ = 1;
    size_t count_ = 0;
};

// 128 random bits in hex, for a new run.
std::string newEpoch();

}  // namespace korvane::daemon
