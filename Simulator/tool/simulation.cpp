/*
 * Builds the simulator's parts in order: prepare loads the script, opens the stream and puts the
 * output and the frame log on it; startBoard then creates the board and attaches the log. prepare
 * must succeed first, because startBoard uses log_.
 */
#include "tool/simulation.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace korvane::sim::tool {

Simulation::~Simulation() {
    board_.reset();
    log_.reset();
    out_.reset();
    // The file that prepare opened is closed once its writers are gone; a stream passed in stays
    // open.
    if (ownsStream_) std::fclose(stream_);
}

bool Simulation::prepare(const Options& options, std::FILE* defaultStream, std::string* error) {
    if (!options.script.empty()) {
        // Loaded before the log is opened, so a bad script leaves an existing log untruncated.
        script_ = Script::load(options.script, error);
        if (!script_) return false;
    }
    stream_ = defaultStream;
    if (!options.log.empty()) {
        stream_ = std::fopen(options.log.c_str(), "we");  // not inherited by COMMAND
        if (stream_ == nullptr) {
            *error = "cannot write the log " + options.log + ": " + std::strerror(errno);
            return false;
        }
        ownsStream_ = true;
    }
    out_ = std::make_unique<Output>(stream_);
    log_ = std::make_unique<FrameLog>(*out_, options.quiet);
    return true;
}

bool Simulation::startBoard(const Options& options, std::string* error) {
    try {
        board_ = std::make_unique<Board>();
    } catch (const std::exception& e) {
        *error = std::string("cannot start the board: ") + e.what();
        return false;
    }
    // A simulator may run for days: it keeps no history of the frames.
    board_->setRecording(false);
    board_->setBaud(options.baud);
    log_->attach(*board_);
    return true;
}

}  // namespace korvane::sim::tool
