// The events that wait for the broker, kept on disk so that neither a
// broker away for hours nor a restart of the publisher loses them.
//
//   DIR/00000000000000000042.json   one event's message, named after its
//                                   sequence number (20 digits: names sort
//                                   as the numbers do)
//   DIR/state.json                  {"next_sequence": N, "dropped": D}
//
// Every event goes through the queue, and leaves it once the broker has
// acknowledged it. The queue holds at most `limit` events: a new one beyond
// that drops the oldest. D counts the events dropped just before the
// oldest one left, which carries that count when it is sent: the gap in
// the sequence numbers and its size arrive together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include <nlohmann/json.hpp>

namespace korvane::tool {

// Why the queue's directory cannot be used: one line.
struct QueueError {
    std::string message;
};

class EventQueue {
public:
    // Creates dir if needed and takes up what a previous run left in it.
    // Throws QueueError.
    EventQueue(std::string dir, size_t limit);

    // Adds an event's message with the next sequence number (its field
    // "sequence"); the number.
    uint64_t push(nlohmann::json message);

    size_t size() const { return entries_.size(); }
    // The sequence number of the i-th oldest event.
    uint64_t sequenceAt(size_t i) const { return entries_[i].sequence; }
    // Its message as it is sent now, with "dropped" for the oldest one when
    // events were dropped before it (the count stays until the broker has
    // acknowledged a message that carried it).
    std::string payloadToSend(size_t i);

    // The broker has acknowledged the event (unknown numbers: nothing).
    void remove(uint64_t sequence);

    uint64_t droppedBeforeOldest() const { return dropped_; }

private:
    struct Entry {
        uint64_t sequence;
        nlohmann::json message;
    };
    std::string pathOf(uint64_t sequence) const;
    void writeFile(const std::string& path, const std::string& text) const;
    void saveState() const;
    void load();
    void dropOldest();

    std::string dir_;
    size_t limit_;
    std::deque<Entry> entries_;
    uint64_t next_ = 1;
    uint64_t dropped_ = 0;
    struct Told {
        uint64_t sequence = 0, count = 0;
    } told_;  // the count sent last, with the event that carried it
};

}  // namespace korvane::tool
