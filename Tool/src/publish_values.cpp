#include "publish_values.h"

#include <chrono>
#include <iterator>
#include <set>

#include <nlohmann/json.hpp>

#include "Korvane.h"
#include "commands.h"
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

// Reads of a lost board between two tries to connect again.
constexpr int kReadsBeforeReconnect = 4;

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

nlohmann::json withoutNoise(nlohmann::json status) {
    for (const char* part : {"values", "texts"}) {
        for (const std::string& name : noisyFields()) status[part].erase(name);
    }
    return status;
}

}  // namespace

ValuesReader::ValuesReader(int intervalSeconds, void (*notify)(), void (*reconnect)())
    : intervalSeconds_(intervalSeconds), notify_(notify), reconnect_(reconnect), thread_([this] { run(); }) {}

ValuesReader::~ValuesReader() {
    {
        std::lock_guard guard(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

std::optional<std::string> ValuesReader::take() {
    std::lock_guard guard(lock_);
    std::optional<std::string> values;
    values.swap(pending_);
    return values;
}

std::optional<bool> ValuesReader::takeBoardChange(std::string* why) {
    std::lock_guard guard(lock_);
    if (!answersChanged_) return std::nullopt;
    answersChanged_ = false;
    *why = why_;
    return answers_;
}

void ValuesReader::run() {
    nlohmann::json last;
    Clock::time_point due = Clock::now();
    int lostReads = 0;
    std::unique_lock guard(lock_);
    while (!stop_) {
        guard.unlock();
        const BoardStatus board = readStatus();
        lastRead_ = Clock::now();
        std::string why;
        const bool answers = boardAnswers(board, &why);
        lostReads = answers ? 0 : lostReads + 1;
        if (lostReads > 0 && lostReads % kReadsBeforeReconnect == 0 && reconnect_ != nullptr) reconnect_();
        const nlohmann::json status = statusJson(board);
        nlohmann::json compared = withoutNoise(status);
        // Back after a loss: the values at once.
        const bool send = answers && (Clock::now() >= due || compared != last || !answers_);
        guard.lock();
        if (answers != answers_) {
            answers_ = answers;
            answersChanged_ = true;
            why_ = why;
            notify_();
        }
        if (send) {
            pending_ = status.dump();
            last = std::move(compared);
            due = Clock::now() + std::chrono::seconds(intervalSeconds_);
            notify_();
        }
        wake_.wait_for(guard, kCheckPause, [this] { return stop_; });
    }
}

}  // namespace korvane::tool
