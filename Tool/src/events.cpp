#include "events.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Korvane.h"
#include "platform.h"
#include "result_text.h"

namespace korvane::tool {

namespace {

// The meaning of each bit of the event values, as the utility reads them.
const std::vector<std::string> kSystemAlarmBits = {"over voltage", "lower voltage", "over temperature",
                                                   "lower temperature", "fan error"};
const std::vector<std::string> kPackAlarmBits = {"low backup battery", "over temperature", "under temperature",
                                                 "input voltage lost"};

// The callbacks run on the library's threads; they only queue the event
// with its time, and the main thread prints or sends it.
std::mutex g_lock;
std::deque<Event> g_queue;
std::atomic<void (*)()> g_notify{nullptr};

// The time is taken under the lock, so that the queue's order is the
// order of the times. The library calls the callbacks one at a time, in the
// order the board sent the events, so the queue keeps that order too.
void queue(const char* kind, int value) {
    {
        std::lock_guard guard(g_lock);
        g_queue.push_back({platform::localTimestamp(), kind, value});
    }
    if (void (*notify)() = g_notify.load()) notify();
}

void KORVANE_CALLBACK onKey() { queue("sleep-key", -1); }
void KORVANE_CALLBACK onSystemAlarm(int bits) { queue("system-alarm", bits); }
void KORVANE_CALLBACK onBattery(int value) { queue("battery", value); }
void KORVANE_CALLBACK onPackAlarm(int bits) { queue("pack-alarm", bits); }
void KORVANE_CALLBACK onPortChange(int value) { queue("poe-port-change", value); }

std::vector<std::string> bitNames(int value, const std::vector<std::string>& names) {
    std::vector<std::string> out;
    for (int bit = 0; bit < 8; ++bit) {
        if ((value >> bit & 1) == 0) continue;
        out.push_back(bit < static_cast<int>(names.size()) ? names[static_cast<size_t>(bit)]
                                                           : "bit " + std::to_string(bit));
    }
    return out;
}

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : ", ") + w;
    return out.empty() ? "no alarm bit" : out;
}

std::string hexByte(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(value) & 0xFF);
    return text;
}

const std::vector<std::string>* bitsOf(const Event& e) {
    return e.kind == "system-alarm" ? &kSystemAlarmBits : e.kind == "pack-alarm" ? &kPackAlarmBits : nullptr;
}

void print(Context& context, const Event& e) {
    const std::vector<std::string>* bits = bitsOf(e);
    // In the journal an alarm is a warning; everything else keeps the
    // service's own priority.
    const char* priority = bits != nullptr && platform::toJournal(context.out) ? "<4>" : "";
    if (context.options.json) {
        std::fprintf(context.out, "%s%s\n", priority, eventJson(e).dump().c_str());
    } else {
        std::string text;
        if (e.kind == "sleep-key") text = "sleep key";
        if (e.kind == "system-alarm")
            text = "system alarm " + hexByte(e.value) + ": " + joined(bitNames(e.value, *bits));
        if (e.kind == "battery") text = "battery " + hexByte(e.value);
        if (e.kind == "pack-alarm")
            text = "battery pack alarm " + hexByte(e.value) + ": " + joined(bitNames(e.value, *bits));
        if (e.kind == "poe-port-change") text = "PoE port change " + hexByte(e.value);
        std::fprintf(context.out, "%s%s  %s\n", priority, e.time.c_str(), text.c_str());
    }
    std::fflush(context.out);
}

void suspend(Context& context) {
    const std::string why = platform::requestSuspend();
    const std::string time = platform::localTimestamp();
    if (context.options.json) {
        nlohmann::json line{{"time", time}, {"event", "suspend"}, {"ok", why.empty()}};
        if (!why.empty()) line["message"] = why;
        std::fprintf(context.out, "%s\n", line.dump().c_str());
    } else if (why.empty()) {
        std::fprintf(context.out, "%s  suspend requested\n", time.c_str());
    }
    std::fflush(context.out);
    if (!why.empty()) {
        std::fprintf(stderr, "%skorvane: suspend failed: %s\n", platform::toJournal(stderr) ? "<3>" : "", why.c_str());
    }
}

// Whether the board is there, looked at on every turn of the loop and asked
// every so often while watching. The library takes a line that went away
// again by itself; watch says when the board was lost and when it is back,
// and goes on.
class BoardPresence {
public:
    explicit BoardPresence(int intervalMs) : intervalMs_(intervalMs), next_(Clock::now()) {}

    enum class Change { None, Lost, Back };

    // why gets the reason of a loss.
    Change look(std::string* why) {
        // A request with a null pointer sends nothing: the library refuses it
        // with -13 while it has the line and with -2 at once while the line
        // is away.
        const bool lineAway = GetMCUVersion(nullptr) == KORVANE_WRITE_FAILED;
        if (lineAway && !lost_) {
            *why = "the line went away; the library connects again by itself";
            return lose();
        }
        if (lineAway || Clock::now() < next_) return Change::None;
        int version = 0;
        const int result = GetMCUVersion(&version);
        // While lost, asked every second, so that the return shows soon.
        next_ = Clock::now() + std::chrono::milliseconds(lost_ ? std::min(intervalMs_, kLostIntervalMs) : intervalMs_);
        // Alive after every ask that came back, answered or not: the service
        // manager's watchdog is for a watch that hangs, not for a board that
        // is away.
        platform::notifyAlive();
        if (result == KORVANE_OK) {
            missed_ = 0;
            if (!lost_) return Change::None;
            lost_ = false;
            return Change::Back;
        }
        if (++missed_ < 2 || lost_) return Change::None;
        *why = "the board no longer answers: " + resultText(result, Request::Get);
        return lose();
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr int kLostIntervalMs = 1000;

    Change lose() {
        lost_ = true;
        next_ = Clock::now();
        return Change::Lost;
    }

    int intervalMs_;
    Clock::time_point next_;
    int missed_ = 0;
    bool lost_ = false;
};

void printPresence(Context& context, BoardPresence::Change change, const std::string& why) {
    const std::string time = platform::localTimestamp();
    const bool lost = change == BoardPresence::Change::Lost;
    if (context.options.json) {
        nlohmann::json line{{"time", time}, {"event", lost ? "lost" : "restored"}};
        if (lost) line["message"] = why;
        std::fprintf(context.out, "%s\n", line.dump().c_str());
    } else if (lost) {
        std::fprintf(context.out, "%s%s  board lost: %s\n", platform::toJournal(context.out) ? "<4>" : "",
                     time.c_str(), why.c_str());
    } else {
        std::fprintf(context.out, "%s  board back\n", time.c_str());
    }
    std::fflush(context.out);
}

// Prints what was queued; true when a sleep key was among it.
bool drain(Context& context) {
    bool sleepKey = false;
    for (const Event& e : takeEvents()) {
        print(context, e);
        sleepKey = sleepKey || e.kind == "sleep-key";
    }
    return sleepKey;
}

}  // namespace

void listenToEvents(void (*notify)()) {
    g_notify = notify;
    RegisterKeyCallBackFunction(onKey);
    RegisterSystemAlarmCallBackFunction(onSystemAlarm);
    RegisterBatteryCallBackFunction(onBattery);
    ExBat_RegisterBatteryCallBackFunction(onPackAlarm);
    RegisterPortChangeEvent(onPortChange);
}

void stopListening() {
    RegisterKeyCallBackFunction(nullptr);
    RegisterSystemAlarmCallBackFunction(nullptr);
    RegisterBatteryCallBackFunction(nullptr);
    ExBat_RegisterBatteryCallBackFunction(nullptr);
    RegisterPortChangeEvent(nullptr);
}

std::deque<Event> takeEvents() {
    std::deque<Event> events;
    std::lock_guard guard(g_lock);
    events.swap(g_queue);
    return events;
}

nlohmann::json eventJson(const Event& e) {
    nlohmann::json line{{"time", e.time}, {"event", e.kind}};
    if (e.value >= 0) line["value"] = e.value;
    if (const std::vector<std::string>* bits = bitsOf(e)) line["alarms"] = bitNames(e.value, *bits);
    return line;
}

int watchEvents(Context& context) {
    platform::holdStopSignals();
    const int status = connectBoard(context);
    if (status != kExitDone) return status;
    listenToEvents();
    std::fprintf(stderr, "korvane: watching the board's events; Ctrl-C ends\n");
    platform::notifyReady();
    // Under a service manager's watchdog, at least three asks in its interval.
    int checkMs = context.options.checkSeconds * 1000;
    if (const long watchdogMs = platform::watchdogIntervalMs(); watchdogMs > 0)
        checkMs = std::min(checkMs, static_cast<int>(std::max(watchdogMs / 3, 1L)));
    BoardPresence presence(checkMs);
    std::string why;
    constexpr int kPollMs = 50;
    while (!platform::waitForStop(kPollMs)) {
        if (drain(context) && context.options.suspendOnSleepKey) suspend(context);
        if (const BoardPresence::Change change = presence.look(&why); change != BoardPresence::Change::None)
            printPresence(context, change, why);
    }
    platform::notifyStopping();
    stopListening();
    Disconnect();
    drain(context);
    return kExitDone;
}

}  // namespace korvane::tool
