#include "publish_values.h"

#include <chrono>
#include <iterator>
#include <map>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "Korvane.h"
#include "commands.h"
#include "platform.h"
#include "result_text.h"
#include "values.h"

namespace korvane::tool {

namespace {

using Clock = std::chrono::steady_clock;

// The pause between two reads of the board: a value that changes is seen
// within it and the time of one read.
constexpr std::chrono::milliseconds kCheckPause{500};

// Values that change all the time by nature: the G-sensor's axes with
// every bump of the vehicle, a running timer every second. They are sent
// with the values, but their change alone sends nothing.
const char* const kRunningValues[] = {"pack.delay.now"};

const std::set<std::string>& noisyFields() {
    static const std::set<std::string> names = [] {
        std::set<std::string> n(std::begin(kRunningValues), std::end(kRunningValues));
        for (const Group& group : groups()) {
            if (std::string(group.family) != "G-sensor") continue;
            for (const Field& field : group.fields) n.insert(field.name);
        }
        return n;
    }();
    return names;
}

// Reads in a row without an answer that make the board lost.
constexpr int kMissesForLost = 2;

// Whether any of the board's own values came (the battery pack is away
// often, and the BIOS version is this PC's); else why not.
bool boardAnswers(const BoardStatus& status, std::string* why) {
    for (const Reading& r : status.readings) {
        if (r.group->route == Route::Relay) continue;
        if (r.result == KORVANE_OK) return true;
        *why = resultText(r.result, Request::Get);
    }
    return false;
}

// The version of the values message's shape: one more with every change a
// consumer would have to know of.
constexpr int kSchema = 1;

// Each value's unit, as `korvane list` gives it ("" for a value without a
// unit); "unknown" for a value that is none of the board's fields.
nlohmann::json unitsOf(const nlohmann::json& values) {
    static const std::map<std::string, std::string> units = [] {
        std::map<std::string, std::string> u;
        for (const Group& group : groups()) {
            for (const Field& field : group.fields) u[field.name] = field.unit;
        }
        return u;
    }();
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [name, value] : values.items()) {
        const auto it = units.find(name);
        out[name] = it != units.end() ? it->second : "unknown";
    }
    return out;
}

nlohmann::json withoutNoise(nlohmann::json status) {
    for (const char* part : {"values", "texts"}) {
        for (const std::string& name : noisyFields()) status[part].erase(name);
    }
    return status;
}

}  // namespace

struct ValuesReader::Shared {
    int intervalSeconds = 60;
    void (*notify)() = nullptr;
    std::mutex lock;
    std::condition_variable wake;
    bool stop = false, finished = false;
    std::optional<std::string> pending;
    bool answers = true, answersChanged = false;
    std::string why;
    std::atomic<Clock::time_point> lastRead{Clock::now()};
};

namespace {

// How long a stop waits for the thread to end.
constexpr std::chrono::milliseconds kStopWait{500};

void readValues(const std::shared_ptr<ValuesReader::Shared>& s);

}  // namespace

ValuesReader::ValuesReader(int intervalSeconds, void (*notify)())
    : shared_(std::make_shared<Shared>()) {
    shared_->intervalSeconds = intervalSeconds;
    shared_->notify = notify;
    std::thread([s = shared_] { readValues(s); }).detach();
}

bool ValuesReader::stop() {
    std::unique_lock guard(shared_->lock);
    shared_->stop = true;
    shared_->wake.notify_all();
    return shared_->wake.wait_for(guard, kStopWait, [this] { return shared_->finished; });
}

std::optional<std::string> ValuesReader::take() {
    std::lock_guard guard(shared_->lock);
    std::optional<std::string> values;
    values.swap(shared_->pending);
    return values;
}

std::optional<bool> ValuesReader::takeBoardChange(std::string* why) {
    std::lock_guard guard(shared_->lock);
    if (!shared_->answersChanged) return std::nullopt;
    shared_->answersChanged = false;
    *why = shared_->why;
    return shared_->answers;
}

Clock::time_point ValuesReader::lastRead() const { return shared_->lastRead.load(); }

namespace {

// Whether the board answers at all, asked before a read of every value:
// a board that has gone quiet is seen in the time of one request, not of
// a whole read.
bool boardAnswersAtAll(std::string* why) {
    int version = 0;
    const int result = GetMCUVersion(&version);
    if (result == KORVANE_OK) return true;
    *why = resultText(result, Request::Get);
    return false;
}

void readValues(const std::shared_ptr<ValuesReader::Shared>& s) {
    nlohmann::json last;
    Clock::time_point due = Clock::now();
    int lostReads = 0;
    std::unique_lock guard(s->lock);
    while (!s->stop) {
        guard.unlock();
        std::string why;
        std::optional<BoardStatus> board;
        if (boardAnswersAtAll(&why)) board.emplace(readStatus());
        s->lastRead = Clock::now();
        const std::string sampled = platform::localTimestamp();
        const bool answers = board && boardAnswers(*board, &why);
        lostReads = answers ? 0 : lostReads + 1;
        guard.lock();
        if (s->stop) break;
        // Lost after two misses in a row: one late answer is no loss.
        const bool seen = answers || lostReads < kMissesForLost;
        if (seen != s->answers) {
            s->answers = seen;
            s->answersChanged = true;
            s->why = why;
            if (seen) due = Clock::now();  // back after a loss: the values at once
            s->notify();
        }
        if (answers) {
            nlohmann::json status = statusJson(*board);
            nlohmann::json compared = withoutNoise(status);
            status["time"] = sampled;
            status["schema"] = kSchema;
            status["units"] = unitsOf(status["values"]);
            if (Clock::now() >= due || compared != last) {
                s->pending = status.dump();
                last = std::move(compared);
                due = Clock::now() + std::chrono::seconds(s->intervalSeconds);
                s->notify();
            }
        }
        s->wake.wait_for(guard, kCheckPause, [&] { return s->stop; });
    }
    s->finished = true;
    s->wake.notify_all();
}

}  // namespace

}  // namespace korvane::tool
