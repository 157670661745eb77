// The board's line on the master side of a pseudo-terminal: the library (or
// any program) opens path() as its serial port.
#pragma once

#include <string>

#include "board/board_line.h"

namespace korvane::sim {

class PtyLine final : public BoardLine {
public:
    // Throws std::runtime_error when no pseudo-terminal can be had.
    PtyLine();
    ~PtyLine() override;
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;

    long wait(uint8_t* buffer, size_t capacity, int timeoutMs) override;
    void write(const uint8_t* bytes, size_t count) override;
    void wake() override;
    std::string path() const override { return path_; }

private:
    void onLineClosed();

    int master_ = -1;
    int slaveKeep_ = -1;  // keeps the line up while the library reconnects
    int lineWatch_ = -1;  // inotify: tells when the line is closed (board thread only)
    int wake_[2] = {-1, -1};
    std::string path_;
};

}  // namespace korvane::sim
