// The events that wait for the broker, kept on disk so that neither a
// broker away for hours, nor a restart of the publisher, nor a power cut
// loses them: a journal of records (publish_journal.h) in segments
//
//   DIR/00000000000000000042.journal   the events from sequence number 42 on,
//                                      and what became of the older ones
//
// Records: the first of every segment {"journal":1, "epoch", "next",
// "through", "dropped", "daemon"} (the state when it was made), then
// {"sequence", "message", "daemon"} for an event ("daemon": [epoch,
// sequence] of an event from korvaned's ring), {"ack": N, "told": C} when the broker has every
// event up to N (and the dropped count C went with one), {"drop": N,
// "count": C} when the events up to N were dropped, C of them.
//
// An event is sent only once synced: a power cut loses at most events no
// one has seen, so a number the broker has carried is never given again.
// Syncs come in batches: before events are sent, and at the latest a
// second (or kSyncEvents events) after a write. A damaged tail is cut off,
// said in one line, and counted as dropped.
//
// The sequence numbers carry an epoch, made with the journal: a new epoch
// means the numbers started again (a new or lost queue), the same epoch
// and number the same event again.
//
// The queue holds at most `limit` events; beyond, and when the disk is
// full, the oldest are dropped. The count of events dropped before the
// oldest goes out with it: the gap in the numbers and its size arrive
// together. When not even the newest events find room on disk, they are
// kept in memory (within the limit) and still sent.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "publish_journal.h"

namespace korvane::tool {

// Where an event stands in korvaned's numbering (publish_stream.h): its
// run's epoch (empty: none) and its sequence in that run.
struct DaemonPosition {
    std::string epoch;
    uint64_t sequence = 0;
};

// Why the queue's directory cannot be used: one line.
struct QueueError {
    std::string message;
};

class EventQueue {
public:
    // Creates dir if needed and takes up what a previous run left in it.
    // Throws QueueError when the directory cannot be made or read; a disk
    // that is full or read-only only costs durability (see warnings()).
    EventQueue(std::string dir, size_t limit);

    // Adds an event's message with the next sequence number and the epoch
    // (its fields "sequence" and "epoch"); the number. An event from
    // korvaned's ring has its place there recorded beside it, and the
    // count of the daemon's events lost before it goes out with it
    // ("dropped").
    uint64_t push(nlohmann::json message, const DaemonPosition& from = {}, uint64_t missedBefore = 0);
    // The place of the last event from korvaned's ring the queue took, this
    // run or an earlier one: the stream goes on after it.
    const DaemonPosition& daemonPosition() const { return daemon_; }

    size_t size() const { return entries_.size(); }
    // The sequence number of the i-th oldest event.
    uint64_t sequenceAt(size_t i) const { return entries_[i].sequence; }
    // Its message as it is sent now, with "dropped" for the oldest one when
    // events were dropped before it (the count stays until the broker has
    // acknowledged a message that carried it).
    std::string payloadToSend(size_t i);
    // The newest event that may be sent (synced, or in memory alone); 0: none.
    uint64_t sendableThrough() const { return sendable_; }

    // Keeps a record beside the events (a command and its answer), for
    // the one who reads the journal; the queue ignores it.
    void note(const nlohmann::json& record) { write({{"note", record}}); }

    // The broker has acknowledged the event (unknown numbers: nothing).
    void remove(uint64_t sequence);

    // Syncs what was written; syncIfDue only a second after the first
    // unsynced write, or after kSyncEvents of them.
    void sync();
    void syncIfDue();

    uint64_t droppedBeforeOldest() const { return dropped_; }
    const std::string& epoch() const { return epoch_; }
    // What went wrong with the disk since the last call, one line each.
    std::vector<std::string> takeWarnings();

private:
    struct Entry {
        uint64_t sequence;
        nlohmann::json message;
    };
    struct Segment {
        uint64_t first;  // its name: the next sequence number when it was made
        std::string path;
    };
    void load();
    void loadSegment(const Segment& segment, bool last);
    void apply(const nlohmann::json& record, bool firstOfQueue);
    void importOldFiles();
    void removeLeftovers();
    void startSegment();
    bool write(const nlohmann::json& record);
    bool dropOldestSegment();
    void dropOldest();
    void popThrough(uint64_t sequence);
    void warn(std::string line);
    void diskFailed(int error);
    std::string segmentPath(uint64_t first) const;

    std::string dir_;
    size_t limit_;
    std::string epoch_;
    std::deque<Entry> entries_;
    std::deque<Segment> segments_;  // oldest first; the last is written to
    SegmentWriter writer_;
    DaemonPosition daemon_;
    uint64_t next_ = 1;
    uint64_t through_ = 0;  // every event up to it acknowledged or dropped
    uint64_t dropped_ = 0;
    uint64_t written_ = 0;   // the newest event written
    uint64_t sendable_ = 0;
    size_t unsynced_ = 0;
    std::chrono::steady_clock::time_point firstUnsynced_;
    bool diskFull_ = false;  // said once, until a write succeeds again
    std::vector<std::string> warnings_;
    struct Told {
        uint64_t sequence = 0, count = 0;
    } told_;  // the count sent last, with the event that carried it
};

}  // namespace korvane::tool
