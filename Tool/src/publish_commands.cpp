/*
 * Takes sets from the broker's messages to the board and brings JSON answers back. checkCommand()
 * turns a message into NAME=VALUE arguments or a finished refusal, CommandHistory keeps ids and
 * their answers on disk, and CommandRunner applies the arguments on a detached thread. For an id
 * to be applied only once, begin() must succeed before post(), and finish() follows with the
 * answer from takeAnswers(). The runner's state is shared under one lock; CommandHistory has none
 * and must stay on one thread.
 */
#include "publish_commands.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "commands.h"
#include "platform.h"

namespace korvane::tool {

namespace {

const char* const kHistoryFile = "commands.json";

nlohmann::json refused(const std::string& reason) { return {{"name", "REFUSED"}, {"message", reason}}; }

// The answer that refuses a message whole: each value it names fails with
// the reason (or "set" does, when it names none).
nlohmann::json refusal(const std::string& id, const nlohmann::json& message, const std::string& reason) {
    // A message without an id is answered with a null id, so the answer has the same three members
    // either way.
    nlohmann::json answer{{"id", id.empty() ? nlohmann::json(nullptr) : nlohmann::json(id)},
                          {"values", nlohmann::json::object()},
                          {"failed", nlohmann::json::object()}};
    // Some callers have no usable message and pass null, so the type is checked before the lookup.
    // The reason then goes under "set".
    const nlohmann::json* set = message.is_object() && message.contains("set") ? &message["set"] : nullptr;
    if (set != nullptr && set->is_object() && !set->empty()) {
        for (const auto& [name, value] : set->items()) answer["failed"][name] = refused(reason);
    } else {
        answer["failed"]["set"] = refused(reason);
    }
    return answer;
}

// A value as `korvane set` takes it on its command line.
std::optional<std::string> valueText(const nlohmann::json& value) {
    // A text passes unchanged and the number 12 becomes "12". True, false, null, arrays and
    // objects give nullopt, which checkCommand() turns into a refusal.
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_integer()) return std::to_string(value.get<long long>());
    if (value.is_number_float()) {
        std::ostringstream text;
        text << value.get<double>();
        return text.str();
    }
    return std::nullopt;
}

// Needs exactly count digits from at on: a missing character or one that is no digit gives -1,
// which the callers' range checks refuse.
int digits(const std::string& s, size_t at, size_t count) {
    int n = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (i >= s.size() || s[i] < '0' || s[i] > '9') return -1;
        n = n * 10 + (s[i] - '0');
    }
    return n;
}

}  // namespace

// Reads the date and time at fixed positions, then scans the optional fraction and the zone. The
// length test comes first because the separators are read by index; the shortest form, ending in
// Z, has 20 characters.
std::optional<double> parseRfc3339(const std::string& s) {
    // YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)
    if (s.size() < 20 || s[4] != '-' || s[7] != '-' || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') ||
        s[13] != ':' || s[16] != ':')
        return std::nullopt;
    std::tm tm{};
    const int year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
    const int hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
    // Second 60 is let through for a leap second; timegm() carries it into the next minute.
    if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 60)
        return std::nullopt;
    size_t at = 19;
    double fraction = 0;
    if (at < s.size() && s[at] == '.') {
        double scale = 0.1;
        size_t start = ++at;
        // Each digit weighs a tenth of the one before: ".25" adds 2 * 0.1 and 5 * 0.01.
        for (; at < s.size() && s[at] >= '0' && s[at] <= '9'; ++at, scale /= 10) fraction += (s[at] - '0') * scale;
        if (at == start) return std::nullopt;
    }
    long offset = 0;
    if (at < s.size() && (s[at] == 'Z' || s[at] == 'z') && at + 1 == s.size()) {
        offset = 0;
    } else if (at + 6 == s.size() && (s[at] == '+' || s[at] == '-') && s[at + 3] == ':') {
        const int h = digits(s, at + 1, 2), m = digits(s, at + 4, 2);
        if (h < 0 || h > 23 || m < 0 || m > 59) return std::nullopt;
        // The offset is how far local time is ahead of UTC, so it is subtracted below: 11:00+01:00
        // gives 3600, and so 10:00 UTC.
        offset = (s[at] == '+' ? 1 : -1) * (h * 3600L + m * 60L);
    } else {
        return std::nullopt;
    }
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return static_cast<double>(timegm(&tm) - offset) + fraction;
}

// The checks run from the message as a whole to its single values, and the first that fails on the
// whole message returns. The caller tells the outcomes apart by refusal: when it is set, args is
// empty.
CheckedCommand checkCommand(const std::string& payload, bool retained, const std::set<std::string>& allowed,
                            double now) {
    CheckedCommand c;
    // Without exceptions, text that is not JSON gives a discarded value, which is no object and is
    // refused below like any other non-object.
    const nlohmann::json message = nlohmann::json::parse(payload, nullptr, false);
    if (message.is_object() && message.contains("id") && message["id"].is_string())
        c.id = message["id"].get<std::string>();
    if (!message.is_object()) {
        c.refusal = refusal("", nullptr, "not a JSON object");
        return c;
    }
    if (c.id.empty()) {
        c.refusal = refusal("", message, "no \"id\" (a text that names the command)");
        return c;
    }
    if (retained) {
        c.refusal = refusal(c.id, message, "a retained message: a set is never retained, or it would apply again");
        return c;
    }
    if (message.contains("expires")) {
        const std::optional<double> expires =
            message["expires"].is_string() ? parseRfc3339(message["expires"].get<std::string>()) : std::nullopt;
        if (!expires) {
            c.refusal = refusal(c.id, message, "\"expires\" is no RFC 3339 time (2027-01-02T10:00:00Z)");
            return c;
        }
        // A command is still taken at the very instant it expires, and refused after it.
        if (now > *expires) {
            c.refusal = refusal(c.id, message, "expired at " + message["expires"].get<std::string>());
            return c;
        }
    }
    if (!message.contains("set") || !message["set"].is_object() || message["set"].empty()) {
        c.refusal = refusal(c.id, message, "no \"set\" object of NAME: VALUE");
        return c;
    }
    // Every value checked before any is set: one that is wrong refuses all.
    nlohmann::json failed = nlohmann::json::object();
    for (const auto& [name, value] : message["set"].items()) {
        if (allowed.count(name) == 0) {
            failed[name] = refused("not allowed: --allow-set names what may be set");
            continue;
        }
        const std::optional<std::string> text = valueText(value);
        if (!text) {
            failed[name] = refused("the value is neither a number nor a text");
            continue;
        }
        const std::string arg = name + "=" + *text;
        try {
            // Built only for the checks it makes on the argument, then thrown away; nothing runs
            // here. The set itself is built again in runSet().
            makeCommand("set", {arg});
            c.args.push_back(arg);
        } catch (const UsageError& e) {
            failed[name] = refused(e.message);
        }
    }
    if (!failed.empty()) {
        // All names first get the general reason, then the wrong ones get their own. With A good
        // and B not allowed, A says another value was refused and B says why.
        nlohmann::json answer = refusal(c.id, message, "not set: another value of the command was refused");
        for (const auto& [name, why] : failed.items()) answer["failed"][name] = why;
        c.refusal = answer;
        c.args.clear();
    }
    return c;
}

// A missing or unreadable file parses to a discarded value and leaves the history empty. An entry
// without an answer is loaded as null, that is, as under way.
CommandHistory::CommandHistory(std::string dir) : path_(std::move(dir) + "/" + kHistoryFile) {
    std::ifstream in(path_);
    const nlohmann::json saved = nlohmann::json::parse(in, nullptr, false);
    if (!saved.is_array()) return;
    for (const nlohmann::json& e : saved) {
        if (e.is_object() && e.contains("id") && e["id"].is_string())
            entries_.emplace_back(e["id"].get<std::string>(), e.value("answer", nlohmann::json(nullptr)));
    }
    while (entries_.size() > kRememberedIds) entries_.pop_front();
}

std::optional<nlohmann::json> CommandHistory::answerOf(const std::string& id) const {
    for (const auto& [known, answer] : entries_) {
        if (known != id) continue;
        // A null answer marks an id that begin() recorded and finish() did not complete. How far
        // its set came is unknown, so the answer names no values.
        if (!answer.is_null()) return answer;
        nlohmann::json interrupted{{"id", id}, {"values", nlohmann::json::object()}, {"failed", nlohmann::json::object()}};
        interrupted["failed"]["set"] = refused(
            "the publisher stopped while this command was being applied; it is not applied again: read the values "
            "back");
        return interrupted;
    }
    return std::nullopt;
}

// The null answer goes to disk before the set starts, so that a restart in the middle finds the id
// and does not apply it again.
bool CommandHistory::begin(const std::string& id) {
    entries_.emplace_back(id, nullptr);
    while (entries_.size() > kRememberedIds) entries_.pop_front();
    return save();
}

// Replaces the null of begin(). Should this write fail, the file keeps the null, and after a
// restart the id is answered as interrupted.
void CommandHistory::finish(const std::string& id, const nlohmann::json& answer) {
    for (auto& [known, kept] : entries_) {
        if (known == id) kept = answer;
    }
    save();
}

// Writes the whole history anew each time; an empty text from replaceFile() counts as success.
bool CommandHistory::save() const {
    nlohmann::json all = nlohmann::json::array();
    for (const auto& [id, answer] : entries_) all.push_back({{"id", id}, {"answer", answer}});
    return platform::replaceFile(path_, all.dump() + "\n").empty();
}

// Owned by the runner and its thread together, so it outlives whichever ends first. The lock
// guards all but notify, which is set before the thread starts.
struct CommandRunner::Shared {
    void (*notify)() = nullptr;
    std::mutex lock;
    std::condition_variable wake;
    bool stop = false;
    std::deque<std::pair<std::string, std::vector<std::string>>> waiting;
    bool running = false;
    std::vector<nlohmann::json> answers;
};

namespace {

// One set, as `korvane set --json` makes it, with the id.
nlohmann::json runSet(const std::string& id, const std::vector<std::string>& args) {
    Context context;
    context.options.json = true;
    char* text = nullptr;
    size_t length = 0;
    // The set writes its JSON into memory. The buffer and its length are settled only by fclose(),
    // so they are read after it, and free() is ours to call.
    context.out = open_memstream(&text, &length);
    nlohmann::json answer;
    if (context.out != nullptr) {
        try {
            makeCommand("set", args)->run(context);
        } catch (const UsageError& e) {
            answer = refusal(id, nullptr, e.message);
        }
        std::fclose(context.out);
        // An answer already made from a usage error is kept; otherwise the output is parsed, and
        // anything but an object becomes a refusal below.
        if (answer.is_null()) answer = nlohmann::json::parse(text, text + length, nullptr, false);
        std::free(text);
    }
    if (!answer.is_object()) answer = refusal(id, nullptr, "the set gave no answer");
    answer["id"] = id;
    if (!answer.contains("values")) answer["values"] = nlohmann::json::object();
    if (!answer.contains("failed")) answer["failed"] = nlohmann::json::object();
    return answer;
}

void runSets(const std::shared_ptr<CommandRunner::Shared>& s) {
    std::unique_lock guard(s->lock);
    for (;;) {
        s->wake.wait(guard, [&] { return s->stop || !s->waiting.empty(); });
        // Stop is looked at before the queue, so sets still waiting are dropped.
        if (s->stop) return;
        auto [id, args] = std::move(s->waiting.front());
        s->waiting.pop_front();
        // Set under the same lock as the removal, so idle() cannot see a moment where the set
        // neither waits nor runs. The lock is then released, so that post() and takeAnswers() need
        // not wait for the board.
        s->running = true;
        guard.unlock();
        nlohmann::json answer = runSet(id, args);
        guard.lock();
        s->running = false;
        s->answers.push_back(std::move(answer));
        // Called with the lock held: notify must not call back into the runner, or it deadlocks.
        // It can still be called after the runner is destroyed, when a set was under way.
        s->notify();
    }
}

}  // namespace

CommandRunner::CommandRunner(void (*notify)()) : shared_(std::make_shared<Shared>()) {
    shared_->notify = notify;
    // Detached: a set under way when the publisher stops is not waited for.
    std::thread([s = shared_] { runSets(s); }).detach();
}

// Does not join the thread: it wakes if waiting, or finishes its present set, then sees stop and
// returns.
CommandRunner::~CommandRunner() {
    std::lock_guard guard(shared_->lock);
    shared_->stop = true;
    shared_->wake.notify_all();
}

void CommandRunner::post(const std::string& id, const std::vector<std::string>& args) {
    std::lock_guard guard(shared_->lock);
    shared_->waiting.emplace_back(id, args);
    shared_->wake.notify_all();
}

bool CommandRunner::idle() const {
    std::lock_guard guard(shared_->lock);
    return !shared_->running && shared_->waiting.empty();
}

std::vector<nlohmann::json> CommandRunner::takeAnswers() {
    std::lock_guard guard(shared_->lock);
    std::vector<nlohmann::json> answers;
    answers.swap(shared_->answers);
    return answers;
}

}  // namespace korvane::tool
