// The simulator's own output: whole lines, from any thread, never mixed.
//
// The frame log (board thread), command reports (console, script, control
// connections) and errors all go through one Output, so that what a
// technician reads is in the order it happened.
#pragma once

#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

namespace korvane::sim::tool {

class Output {
public:
    // Writes to stream, which stays owned by the caller.
    explicit Output(std::FILE* stream);
    // Hands each text, with its line end, to write.
    explicit Output(std::function<void(const std::string&)> write) : write_(std::move(write)) {}

    // Writes text (one or more lines) and a line end, then flushes.
    void line(const std::string& text);

private:
    std::mutex mutex_;
    std::function<void(const std::string&)> write_;
};

}  // namespace korvane::sim::tool
