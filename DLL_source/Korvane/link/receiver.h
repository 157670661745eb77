// The receive side: ReaderThread repeats ReaderStep while it runs; each step
// collects at most one frame (ReceiveFrame) and routes it (DispatchFrame).
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvane::link {

inline constexpr size_t kReceiveBufferSize = 1024;

// Results of ReceiveFrame.
inline constexpr int kFrameReceived = 1;
inline constexpr int kNoFrame = 0;            // no input waiting, or told to stop
inline constexpr int kPortClosed = -1;
inline constexpr int kFrameMalformed = -7;    // invalid escape, or too short
inline constexpr int kFrameCrcMismatch = -8;
inline constexpr int kFrameTooLong = -9;

struct ReceivedFrame {
    uint8_t device;
    uint8_t command;
    uint8_t address;
    uint8_t data[kReceiveBufferSize];
    int dataCount;
};

// Thread procedure of ReaderThread.
void ReaderThread(void*);

void ReaderStep();

int ReceiveFrame(ReceivedFrame& frame);

// 1 when the input queue holds a byte, 0 when not, -1 when no port is open.
int HasQueuedInput();

}  // namespace korvane::link
