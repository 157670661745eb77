#include "publish_queue.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace korvane::tool {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSequenceDigits = 20;
const char* const kSegmentSuffix = ".journal";
// A new segment once the last one is this long: an acknowledged segment
// leaves the disk whole, and a full disk loses at most one at a time.
constexpr off_t kSegmentBytes = 64 * 1024;
// Unsynced events wait at most this long, or this many, for a sync.
constexpr std::chrono::seconds kSyncAfter{1};
constexpr size_t kSyncEvents = 100;

// The previous layout: a file per event and a state file, taken up once.
const char* const kOldStateFile = "state.json";

// The number of a name of 20 digits and then suffix; 0 for any other name.
uint64_t numberOfName(const std::string& name, const std::string& suffix) {
    if (name.size() != kSequenceDigits + suffix.size() || name.substr(kSequenceDigits) != suffix) return 0;
    uint64_t n = 0;
    for (int i = 0; i < kSequenceDigits; ++i) {
        if (name[i] < '0' || name[i] > '9') return 0;
        n = n * 10 + static_cast<uint64_t>(name[i] - '0');
    }
    return n;
}

std::string numberedName(uint64_t n, const char* suffix) {
    char name[kSequenceDigits + 1];
    std::snprintf(name, sizeof name, "%020llu", static_cast<unsigned long long>(n));
    return name + std::string(suffix);
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool endsWith(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// 64 random bits, in hex.
std::string newEpoch() {
    uint64_t bits = 0;
    if (getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) {
        bits = static_cast<uint64_t>(Clock::now().time_since_epoch().count()) ^ static_cast<uint64_t>(getpid());
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
    return text;
}

// How many events a damaged tail held: each line that holds an event's
// record, and a line too short to tell what it was.
uint64_t eventsIn(const std::string& damaged) {
    uint64_t n = 0;
    std::istringstream lines(damaged);
    for (std::string line; std::getline(lines, line);) {
        n += line.find("{\"message\"") != std::string::npos || line.size() < 20;
    }
    return n;
}

uint64_t numberIn(const nlohmann::json& record, const char* key) {
    const auto it = record.find(key);
    return it != record.end() && it->is_number_unsigned() ? it->get<uint64_t>() : 0;
}

// A record's "daemon": [epoch, sequence]; false when it has none.
bool daemonPositionIn(const nlohmann::json& record, DaemonPosition* position) {
    const auto it = record.find("daemon");
    if (it == record.end() || !it->is_array() || it->size() != 2 || !(*it)[0].is_string() ||
        !(*it)[1].is_number_unsigned())
        return false;
    *position = {(*it)[0].get<std::string>(), (*it)[1].get<uint64_t>()};
    return !position->epoch.empty();
}

}  // namespace

EventQueue::EventQueue(std::string dir, size_t limit) : dir_(std::move(dir)), limit_(limit) {
    std::error_code error;
    fs::create_directories(dir_, error);
    if (error) throw QueueError{"the queue's directory " + dir_ + " cannot be made: " + error.message()};
    load();
}

std::string EventQueue::segmentPath(uint64_t first) const { return dir_ + "/" + numberedName(first, kSegmentSuffix); }

void EventQueue::warn(std::string line) { warnings_.push_back(std::move(line)); }

std::vector<std::string> EventQueue::takeWarnings() {
    std::vector<std::string> lines;
    lines.swap(warnings_);
    return lines;
}

void EventQueue::load() {
    std::error_code error;
    std::vector<uint64_t> firsts;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_, error)) {
        if (const uint64_t n = numberOfName(entry.path().filename().string(), kSegmentSuffix)) firsts.push_back(n);
    }
    if (error) throw QueueError{"the queue's directory " + dir_ + " cannot be read: " + error.message()};
    std::sort(firsts.begin(), firsts.end());
    for (size_t i = 0; i < firsts.size(); ++i) loadSegment({firsts[i], segmentPath(firsts[i])}, i + 1 == firsts.size());
    // Nothing taken up: a new queue, whose numbers start again.
    if (epoch_.empty()) {
        epoch_ = newEpoch();
        if (!firsts.empty()) warn("the queue in " + dir_ + " had no readable journal: its sequence numbers start again, with epoch " + epoch_);
    }
    importOldFiles();
    if (!writer_.isOpen()) startSegment();
    removeLeftovers();
    while (entries_.size() > limit_) dropOldest();
    // What a previous run wrote may still be in the page cache only.
    unsynced_ = 1;
    sync();
}

void EventQueue::loadSegment(const Segment& segment, bool last) {
    std::string why;
    SegmentContents contents = readSegment(segment.path, &why);
    if (!why.empty()) throw QueueError{"cannot read " + segment.path + ": " + why};
    const bool headed = !contents.records.empty() && contents.records[0].contains("journal");
    if (!headed) {
        // Not made whole by this program (a segment is renamed only once
        // its first record is synced): nothing of it can be trusted.
        warn("the queue's " + segment.path + " is damaged from its start: removed");
        dropped_ += eventsIn(contents.damaged);
        fs::remove(segment.path);
        return;
    }
    const bool firstOfQueue = segments_.empty();
    for (const nlohmann::json& record : contents.records) apply(record, firstOfQueue);
    segments_.push_back(segment);
    if (!contents.damaged.empty()) {
        const uint64_t lost = eventsIn(contents.damaged);
        warn("the queue's " + segment.path + " was damaged at byte " + std::to_string(contents.wholeBytes) +
             ": cut off " + std::to_string(contents.damaged.size()) + " bytes, " + std::to_string(lost) +
             " events dropped");
        dropped_ += lost;
    }
    if (last) {
        if (const int result = writer_.reopen(segment.path, contents.wholeBytes); result < 0) diskFailed(result);
    }
}

void EventQueue::apply(const nlohmann::json& record, bool firstOfQueue) {
    // The daemon's numbers only go on: the last record that has one holds
    // the place, whatever became of its event.
    daemonPositionIn(record, &daemon_);
    if (record.contains("journal")) {
        if (epoch_.empty() && record.value("epoch", "") != "") epoch_ = record.value("epoch", "");
        next_ = std::max(next_, numberIn(record, "next"));
        const uint64_t through = numberIn(record, "through");
        popThrough(through);
        through_ = std::max(through_, through);
        const uint64_t dropped = numberIn(record, "dropped");
        dropped_ = firstOfQueue ? dropped : std::max(dropped_, dropped);
    } else if (record.contains("message")) {
        const uint64_t sequence = numberIn(record, "sequence");
        if (sequence <= through_ || sequence <= written_ || !record["message"].is_object()) return;
        entries_.push_back({sequence, record["message"]});
        written_ = sequence;
        next_ = std::max(next_, sequence + 1);
    } else if (record.contains("ack")) {
        const uint64_t through = numberIn(record, "ack");
        popThrough(through);
        through_ = std::max(through_, through);
        dropped_ -= std::min(dropped_, numberIn(record, "told"));
    } else if (record.contains("drop")) {
        const uint64_t through = numberIn(record, "drop");
        if (through <= through_) return;
        popThrough(through);
        through_ = through;
        dropped_ += numberIn(record, "count");
    }
}

// The previous layout's events go into the journal with their numbers,
// and its files then go; a run stopped in between takes them up again,
// past the numbers the journal holds.
void EventQueue::importOldFiles() {
    std::error_code error;
    std::vector<uint64_t> sequences;
    bool any = false;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_, error)) {
        const std::string name = entry.path().filename().string();
        if (const uint64_t n = numberOfName(name, ".json")) sequences.push_back(n);
        any = any || name == kOldStateFile || numberOfName(name, ".json") != 0;
    }
    if (!any) return;
    std::sort(sequences.begin(), sequences.end());
    const nlohmann::json state = nlohmann::json::parse(readFile(fs::path(dir_) / kOldStateFile), nullptr, false);
    const bool fresh = written_ == 0 && through_ == 0;
    if (state.is_object() && fresh) {
        next_ = std::max<uint64_t>(next_, state.value("next_sequence", uint64_t{1}));
        dropped_ += state.value("dropped", uint64_t{0});
    }
    if (!writer_.isOpen()) startSegment();
    for (uint64_t n : sequences) {
        nlohmann::json message = nlohmann::json::parse(readFile(fs::path(dir_) / numberedName(n, ".json")), nullptr, false);
        if (!message.is_object() || n <= written_ || n <= through_) continue;
        message["epoch"] = epoch_;
        entries_.push_back({n, message});
        next_ = std::max(next_, n + 1);
        if (write({{"sequence", n}, {"message", std::move(message)}})) written_ = n;
    }
    // The segment's first record holds the state.
    if (writer_.isOpen() && writer_.sync() == 0) {
        for (uint64_t n : sequences) fs::remove(fs::path(dir_) / numberedName(n, ".json"), error);
        fs::remove(fs::path(dir_) / kOldStateFile, error);
    }
}

// Half-made segments, and what the previous layout left aside.
void EventQueue::removeLeftovers() {
    std::error_code error;
    std::vector<fs::path> leftovers;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir_, error)) {
        const std::string name = entry.path().filename().string();
        if (endsWith(name, ".tmp") || endsWith(name, ".json.bad")) leftovers.push_back(entry.path());
    }
    for (const fs::path& path : leftovers) fs::remove(path, error);
}

// A new segment to write to, which holds the state: the older ones may
// then go once every event in them has gone.
void EventQueue::startSegment() {
    // No event since the last one was made: it goes on (a new one of the
    // same name would replace it).
    if (writer_.isOpen() && !segments_.empty() && segments_.back().first == next_) return;
    if (writer_.isOpen() && writer_.sync() == 0) sendable_ = std::max(sendable_, written_);
    nlohmann::json header{
        {"journal", 1}, {"epoch", epoch_}, {"next", next_}, {"through", through_}, {"dropped", dropped_}};
    if (!daemon_.epoch.empty()) header["daemon"] = {daemon_.epoch, daemon_.sequence};
    SegmentWriter writer;
    int result = writer.create(segmentPath(next_), header);
    while ((result == -ENOSPC || result == -EDQUOT) && dropOldestSegment()) result = writer.create(segmentPath(next_), header);
    if (result < 0) {
        diskFailed(result);
        return;
    }
    writer_ = std::move(writer);
    if (segments_.empty() || segments_.back().first != next_) segments_.push_back({next_, segmentPath(next_)});
    diskFull_ = false;
}

bool EventQueue::write(const nlohmann::json& record) {
    if (!writer_.isOpen() || writer_.size() >= kSegmentBytes) startSegment();
    if (!writer_.isOpen()) return false;
    const std::string line = recordLine(record);
    for (;;) {
        int result = writer_.append(line);
        if (result == 0) {
            diskFull_ = false;
            return true;
        }
        if ((result != -ENOSPC && result != -EDQUOT) || !dropOldestSegment()) {
            diskFailed(result);
            return false;
        }
    }
}

// The disk is full: the oldest segment goes, and its events that still
// wait are counted as dropped.
bool EventQueue::dropOldestSegment() {
    if (segments_.size() < 2) return false;
    const uint64_t end = segments_[1].first;  // the first number of the next segment
    uint64_t count = 0;
    while (!entries_.empty() && entries_.front().sequence < end) {
        if (told_.sequence == entries_.front().sequence) told_ = {};
        entries_.pop_front();
        ++count;
    }
    std::error_code error;
    fs::remove(segments_.front().path, error);
    segments_.pop_front();
    if (end - 1 > through_) through_ = end - 1;
    dropped_ += count;
    warn("the disk of the queue in " + dir_ + " is full: the oldest " + std::to_string(count) +
         " events that waited are dropped");
    const std::string line = recordLine({{"drop", through_}, {"count", count}});
    if (writer_.isOpen()) (void)writer_.append(line);
    return true;
}

void EventQueue::diskFailed(int error) {
    if (diskFull_) return;
    diskFull_ = true;
    warn("cannot write the queue in " + dir_ + ": " + std::strerror(-error) + "; new events wait in memory (at most " +
         std::to_string(limit_) + ") and are sent from there");
}

void EventQueue::popThrough(uint64_t sequence) {
    while (!entries_.empty() && entries_.front().sequence <= sequence) entries_.pop_front();
}

void EventQueue::dropOldest() {
    const uint64_t sequence = entries_.front().sequence;
    if (told_.sequence == sequence) told_ = {};
    entries_.pop_front();
    ++dropped_;
    through_ = std::max(through_, sequence);
    write({{"drop", sequence}, {"count", 1}});
}

uint64_t EventQueue::push(nlohmann::json message, const DaemonPosition& from, uint64_t missedBefore) {
    // The number is taken once the record is written: a segment made for
    // it is named after it, and a stop in between leaves no gap.
    const uint64_t sequence = next_;
    message["sequence"] = sequence;
    message["epoch"] = epoch_;
    if (missedBefore > 0) message["dropped"] = missedBefore;
    entries_.push_back({sequence, message});
    nlohmann::json record{{"sequence", sequence}, {"message", std::move(message)}};
    if (!from.epoch.empty()) record["daemon"] = {from.epoch, from.sequence};
    const bool written = write(record);
    // Only once its record is there: a segment made for this record holds
    // the place before it, so a stop in between asks for it again.
    if (written && !from.epoch.empty()) daemon_ = from;
    next_ = sequence + 1;
    if (written) {
        written_ = sequence;
        if (unsynced_++ == 0) firstUnsynced_ = Clock::now();
    } else {
        sendable_ = sequence;  // kept in memory alone: sent as it is
    }
    while (entries_.size() > limit_) dropOldest();
    if (unsynced_ >= kSyncEvents) sync();
    return sequence;
}

void EventQueue::sync() {
    if (unsynced_ == 0) return;
    if (writer_.isOpen()) {
        if (const int result = writer_.sync(); result < 0) diskFailed(result);
    }
    // A sync that failed does not hold the events back: they go out live.
    sendable_ = std::max(sendable_, written_);
    unsynced_ = 0;
}

void EventQueue::syncIfDue() {
    if (unsynced_ > 0 && (unsynced_ >= kSyncEvents || Clock::now() - firstUnsynced_ >= kSyncAfter)) sync();
}

std::string EventQueue::payloadToSend(size_t i) {
    if (i != 0 || dropped_ == 0) return entries_[i].message.dump();
    nlohmann::json message = entries_[i].message;
    // Beside what the daemon lost before it (in its message), what this queue dropped.
    message["dropped"] = message.value("dropped", uint64_t{0}) + dropped_;
    told_ = {entries_[i].sequence, dropped_};
    return message.dump();
}

void EventQueue::remove(uint64_t sequence) {
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const Entry& e) { return e.sequence == sequence; });
    if (it == entries_.end()) return;
    entries_.erase(it);
    // The count that went out with this event is told once the broker has it.
    uint64_t told = 0;
    if (told_.count > 0 && told_.sequence == sequence) {
        told = std::min(dropped_, told_.count);
        dropped_ -= told;
        told_ = {};
    }
    // Every event before the oldest that waits has gone.
    const uint64_t through = entries_.empty() ? next_ - 1 : entries_.front().sequence - 1;
    if (through <= through_ && told == 0) return;
    through_ = std::max(through_, through);
    write({{"ack", through_}, {"told", told}});
    while (segments_.size() >= 2 && through_ >= segments_[1].first - 1) {
        std::error_code error;
        fs::remove(segments_.front().path, error);
        segments_.pop_front();
    }
}

}  // namespace korvane::tool
