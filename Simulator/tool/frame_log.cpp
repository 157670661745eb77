/*
 * Counts the frames that the host sends and prints a decoded line for frames in both directions.
 * attach() makes onFrame() the board's observer; it raises received_ under mutex_ and wakes the
 * threads in waitReceived().
 */
#include "tool/frame_log.h"

#include <cstdio>

#include "tool/item_names.h"

namespace korvane::sim::tool {

FrameLog::FrameLog(Output& out, bool quiet) : out_(out), quiet_(quiet) {}

void FrameLog::attach(Board& board) {
    board.setObserver([this](Direction direction, const Frame& frame) { onFrame(direction, frame); });
}

uint64_t FrameLog::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

// count is a total, not a number of further frames: to wait for three more, pass received() + 3. A
// total already reached returns true at once.
bool FrameLog::waitReceived(uint64_t count, uint32_t timeoutMs) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return received_ >= count; });
}

// Runs on the board's thread with the board's lock held: it only formats
// and prints.
void FrameLog::onFrame(Direction direction, const Frame& frame) {
    const bool fromHost = direction == Direction::Received;
    if (fromHost) {
        std::lock_guard lock(mutex_);
        ++received_;
        changed_.notify_all();
    }
    // Comes after the counting, so waitReceived() works on a quiet log too.
    if (quiet_) return;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    char time[32];
    std::snprintf(time, sizeof time, "%9.3f ", seconds);
    std::string text = time;
    text += fromHost ? "recv " : "sent ";
    text += describe(frame);
    const std::string name = itemName(frame, fromHost);
    if (!name.empty()) text += " | " + name;
    out_.line(text);
}

}  // namespace korvane::sim::tool
