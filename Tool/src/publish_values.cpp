#include "publish_values.h"

#include <chrono>
#include <iterator>
#include <set>

#include <nlohmann/json.hpp>

#include "commands.h"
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

nlohmann::json withoutNoise(nlohmann::json status) {
    for (const char* part : {"values", "texts"}) {
        for (const std::string& name : noisyFields()) status[part].erase(name);
    }
    return status;
}

}  // namespace

ValuesReader::ValuesReader(int intervalSeconds, void (*notify)())
    : intervalSeconds_(intervalSeconds), notify_(notify), thread_([this] { run(); }) {}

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

void ValuesReader::run() {
    nlohmann::json last;
    Clock::time_point due = Clock::now();
    std::unique_lock guard(lock_);
    while (!stop_) {
        guard.unlock();
        const nlohmann::json status = statusJson(readStatus());
        nlohmann::json compared = withoutNoise(status);
        const bool send = Clock::now() >= due || compared != last;
        guard.lock();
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
