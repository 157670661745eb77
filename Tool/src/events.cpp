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
// order of the times (the library calls the callbacks of several events on
// several threads at once).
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

// Whether the board still answers, asked every so often while watching.
class AliveCheck {
public:
    explicit AliveCheck(int intervalMs) : intervalMs_(intervalMs), next_(Clock::now()) {}

    // Asks when it is time; false once two asks in a row went unanswered
    // (why then holds the last answer).
    bool boardAnswers(std::string* why) {
        if (Clock::now() < next_) return true;
        int version = 0;
        const int result = GetMCUVersion(&version);
        next_ = Clock::now() + std::chrono::milliseconds(intervalMs_);
        if (result == KORVANE_OK) {
            missed_ = 0;
            platform::notifyAlive();
            return true;
        }
        *why = resultText(result, Request::Get);
        return ++missed_ < 2;
    }

private:
    using Clock = std::chrono::steady_clock;
    int intervalMs_;
    Clock::time_point next_;
    int missed_ = 0;
};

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
    AliveCheck alive(checkMs);
    std::string why;
    bool lost = false;
    constexpr int kPollMs = 50;
    while (!platform::waitForStop(kPollMs)) {
        if (drain(context) && context.options.suspendOnSleepKey) suspend(context);
        if (!alive.boardAnswers(&why)) {
            lost = true;
            break;
        }
    }
    platform::notifyStopping();
    stopListening();
    Disconnect();
    drain(context);
    if (!lost) return kExitDone;
    // Status 1, so that a service manager's Restart=on-failure starts it again.
    std::fprintf(stderr, "korvane: the board no longer answers: %s\n", why.c_str());
    return kExitFailed;
}

}  // namespace korvane::tool
