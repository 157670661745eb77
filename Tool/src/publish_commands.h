// Commands from the broker, for `korvane publish --allow-set NAME,...`:
//
//   PREFIX/set          {"id": "...", "set": {"NAME": VALUE, ...},
//                        "expires": "2027-01-02T10:00:00Z" (optional)}
//   PREFIX/set/result   {"id": "...", "values": {...}, "failed": {...}}
//                       as `korvane set --json` gives them, read back
//
// A message is refused whole, with the reason in "failed" and nothing sent
// to the board, when it is not JSON or has no id, is retained (a retained
// set would apply again at every reconnect), has expired, names a value
// not allowed, or gives a value `korvane set` would not take. An id seen
// before is answered again with its first answer (refused or set) and
// never applied twice: the last kRememberedIds ids are kept on disk, each
// before its set starts.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvane::tool {

constexpr size_t kRememberedIds = 1000;

// A command message checked: the set to make, or the answer that refuses it.
struct CheckedCommand {
    std::string id;                  // empty when the message gives none
    std::vector<std::string> args;   // NAME=VALUE, as `korvane set` takes them
    std::optional<nlohmann::json> refusal;
};

// The time of an RFC 3339 date and time ("2027-01-02T10:00:00Z",
// "...T11:00:00.5+01:00") in seconds since 1970 (UTC), nullopt when the
// text is none.
std::optional<double> parseRfc3339(const std::string& text);

// now: seconds since 1970 (UTC).
CheckedCommand checkCommand(const std::string& payload, bool retained, const std::set<std::string>& allowed,
                            double now);

// The ids answered (and being applied), oldest first, in DIR/commands.json.
class CommandHistory {
public:
    explicit CommandHistory(std::string dir);
    // The first answer of an id seen before; for one whose set was under
    // way when the publisher stopped, an answer that says so.
    std::optional<nlohmann::json> answerOf(const std::string& id) const;
    // Kept (on disk) before the set starts, then with its answer. False
    // when the disk cannot keep it: then the set is not made.
    bool begin(const std::string& id);
    void finish(const std::string& id, const nlohmann::json& answer);

private:
    bool save() const;
    std::string path_;
    std::deque<std::pair<std::string, nlohmann::json>> entries_;  // null answer: under way
};

// Runs the sets on a thread of its own: a set reads, writes and reads back
// the board, which the publisher's loop does not wait for.
class CommandRunner {
public:
    explicit CommandRunner(void (*notify)());
    ~CommandRunner();
    CommandRunner(const CommandRunner&) = delete;
    CommandRunner& operator=(const CommandRunner&) = delete;

    void post(const std::string& id, const std::vector<std::string>& args);
    // No set waits or runs.
    bool idle() const;
    // The answers of the sets done since the last call.
    std::vector<nlohmann::json> takeAnswers();

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace korvane::tool
