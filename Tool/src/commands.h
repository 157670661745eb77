// The commands of `korvane`. Each checks its arguments first (a usage error
// sends nothing), then connects when it needs the board, runs and gives the
// exit status.
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "publish_settings.h"
#include "readings.h"

namespace korvane::tool {

enum ExitStatus { kExitDone = 0, kExitFailed = 1, kExitUsage = 2, kExitNoPort = 3 };

struct Options {
    bool json = false;
    bool trace = false;
    bool openMetrics = false;        // status
    bool prometheus = false;         // status
    std::string textfile;            // status: the file the Prometheus format replaces
    bool suspendOnSleepKey = false;  // watch
    PublishSettings publish;         // publish
    int checkSeconds = 10;           // watch: how often it asks whether the board still answers
    bool metrics() const { return openMetrics || prometheus || !textfile.empty(); }
};

// Raised by a command's check of its arguments: one line naming what is allowed.
struct UsageError {
    std::string message;
};

struct Context {
    Options options;
    std::FILE* out = nullptr;  // the tool's own output
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

// The checked arguments of a command, ready to run.
class Command {
public:
    virtual ~Command() = default;
    virtual bool needsBoard() const { return true; }
    virtual int run(Context& context) = 0;
};

// Checks the arguments of command name; throws UsageError.
std::unique_ptr<Command> makeCommand(const std::string& name, const std::vector<std::string>& args);

// Connects; the exit status (kExitDone when connected). Unless quiet, a
// failure is reported on standard error and in the output's format.
int connectBoard(Context& context, bool quiet = false);

// What `korvane status` shows: every group read (the battery pack's only
// when it answers) and the BIOS version. Lines point into readings: the
// object is moved, never copied.
struct BoardStatus {
    BoardStatus() = default;
    BoardStatus(BoardStatus&&) = default;
    BoardStatus(const BoardStatus&) = delete;
    std::vector<Reading> readings;  // every group read
    std::vector<Reading> counted;   // those shown, whose failures fail the command
    std::vector<Line> lines;
    bool packAnswers = true;
    bool biosOk = false;
    std::string bios;
    int exitStatus() const;
};

BoardStatus readStatus();

// The object of `korvane status --json`, which `korvane publish` sends too.
nlohmann::json statusJson(const BoardStatus& status);

}  // namespace korvane::tool
