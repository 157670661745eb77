/*
 * Turns a script file into checked lines and runs them through one cursor, next_. load parses
 * everything first; runOpening then moves the cursor up to the first pausing command and runRest
 * carries on from there, so the two must run one after the other, not at once.
 */
#include "tool/script.h"

#include <fstream>

namespace korvane::sim::tool {

std::optional<Script> Script::load(const std::string& path, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read the script " + path;
        return std::nullopt;
    }
    Script script;
    script.path_ = path;
    int number = 0;
    for (std::string text; std::getline(in, text);) {
        ++number;
        Line line{number, {}};
        std::string why;
        if (!parseLine(text, &line.parsed, &why)) {
            *error = path + ":" + std::to_string(number) + ": " + why;
            return std::nullopt;
        }
        // A line that parses to no command is dropped yet counted, so reported numbers match the
        // file and the run methods may dereference command.
        if (line.parsed.command != nullptr) script.lines_.push_back(std::move(line));
    }
    if (in.bad()) {
        *error = "cannot read the script " + path;
        return std::nullopt;
    }
    return script;
}

void Script::runLine(Session& session, Output& out, const Line& line) {
    executeParsed(session, out, line.parsed, path_ + ":" + std::to_string(line.number) + ": ");
}

void Script::runOpening(Session& session, Output& out) {
    while (next_ < lines_.size() && !lines_[next_].parsed.command->pauses && !session.stopper.stopped())
        runLine(session, out, lines_[next_++]);
}

void Script::runRest(Session& session, Output& out) {
    while (next_ < lines_.size() && !session.stopper.stopped()) runLine(session, out, lines_[next_++]);
}

}  // namespace korvane::sim::tool
