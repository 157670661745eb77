// What both modes set up: the script, the output stream, the frame log and
// the board, torn down in the right order (the board first: its observer
// writes into the log).
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "board/board.h"
#include "tool/frame_log.h"
#include "tool/options.h"
#include "tool/output.h"
#include "tool/script.h"

namespace korvane::sim::tool {

class Simulation {
public:
    Simulation() = default;
    ~Simulation();
    Simulation(const Simulation&) = delete;
    Simulation& operator=(const Simulation&) = delete;

    // Loads the script and opens the log (--log FILE, else defaultStream).
    // Starts no thread. False, with a one-line *error, on failure.
    bool prepare(const Options& options, std::FILE* defaultStream, std::string* error);
    // Starts the board: from here on the process has more than one thread.
    bool startBoard(const Options& options, std::string* error);

    Output& out() { return *out_; }
    FrameLog& log() { return *log_; }
    Board& board() { return *board_; }
    Script* script() { return script_ ? &*script_ : nullptr; }
    bool logsToFile() const { return ownsStream_; }

private:
    std::optional<Script> script_;
    std::FILE* stream_ = nullptr;
    bool ownsStream_ = false;
    std::unique_ptr<Output> out_;
    std::unique_ptr<FrameLog> log_;
    std::unique_ptr<Board> board_;
};

}  // namespace korvane::sim::tool
