// A script file: control commands, one a line, carried out in order. The
// whole file is checked when it is loaded; a file with a malformed line is
// refused before anything of it runs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tool/command_line.h"

namespace korvane::sim::tool {

class Script {
public:
    // Reads and checks the file. On failure *error is one line,
    // "FILE:LINE: why" (or why the file cannot be read).
    static std::optional<Script> load(const std::string& path, std::string* error);

    // Runs the lines up to the first pause (sleep, await) or the end: what
    // must be in place before the host starts.
    void runOpening(Session& session, Output& out);
    // Runs whatever has not run yet; stops early when the session stops.
    void runRest(Session& session, Output& out);

private:
    struct Line {
        int number;
        ParsedLine parsed;
    };
    void runLine(Session& session, Output& out, const Line& line);

    std::string path_;
    std::vector<Line> lines_;
    size_t next_ = 0;
};

}  // namespace korvane::sim::tool
