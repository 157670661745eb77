// The simulator's own output: whole lines, from any thread, never mixed.
//
// The frame log (board thread), command reports (console and script) and
// errors all go through one Output, so that what a technician reads is in
// the order it happened.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

namespace korvane::sim::tool {

class Output {
public:
    // Writes to stream, which stays owned by the caller.
    explicit Output(std::FILE* stream) : stream_(stream) {}

    // Writes text (one or more lines) and a line end, then flushes.
    void line(const std::string& text);

private:
    std::mutex mutex_;
    std::FILE* stream_;
};

}  // namespace korvane::sim::tool
