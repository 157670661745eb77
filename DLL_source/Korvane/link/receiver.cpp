#include "link/receiver.h"

#include <cstring>

#include "link/connection.h"
#include "link/dispatcher.h"
#include "link/frame_codec.h"
#include "link/trace.h"
#include "platform/platform.h"

namespace korvane::link {

namespace {
// How long an idle step waits for input before it returns and the thread
// looks at its running flag again. The wait ends as soon as input arrives,
// and Disconnect cuts it short, so its length costs neither latency nor a
// slow stop; a short wait would only cost wake-ups (a 1 ms wait costs about
// 2 % of a core on a virtual machine).
constexpr uint32_t kIdleWaitMs = 100;

// The trace of one frame: "Read  <= ", its wire bytes, the CRC text and the
// decoded bytes, at most about 6 KB for the longest frame the buffer takes.
// Noise before the start marker joins the frame's unit; a flood of it is
// written whenever the buffer fills.
constexpr size_t kFrameTraceCapacity = 8 * 1024;

// Reads one byte. Returns 1 with a byte, 0 after a time-out or a failed read
// (both after a short sleep, so a port that vanished costs no more than an
// idle one), -1 when the thread was told to stop.
int readByte(platform::SerialPort* port, uint8_t* byte) {
    if (!readerRunning()) return -1;
    uint32_t got = 0;
    if (platform::serialReadByte(port, byte, &got) && got == 1) return 1;
    platform::sleepMs(1);
    return 0;
}
}  // namespace

int HasQueuedInput() {
    platform::SerialPort* port = currentPort();
    if (!port) return -1;
    return platform::serialQueuedInput(port) > 0 ? 1 : 0;
}

int ReceiveFrame(ReceivedFrame& frame) {
    platform::SerialPort* port = currentPort();
    if (!port) return kPortClosed;
    // The wait tells whether input is there: no look at the input queue
    // before it, which would cost a system call per frame.
    if (!platform::serialWaitInput(port, kIdleWaitMs)) return kNoFrame;

    // Collected here and written in one piece when the frame ends or is
    // dropped (every return below), before the frame is dispatched.
    TraceBuffer<kFrameTraceCapacity> unit;
    uint8_t raw[kReceiveBufferSize] = {};
    size_t rawCount = 0;
    uint8_t byte = 0;

    // Hunting: every byte is traced, bytes before a start marker are dropped.
    for (;;) {
        const int r = readByte(port, &byte);
        if (r < 0) {
            traceFlush();
            return kNoFrame;
        }
        if (r == 0) continue;
        if (byte == kStartMarker) trace("Read  <= ");
        traceBytes(&byte, 1);
        if (byte == kStartMarker) break;
    }

    // Collecting: a new start marker begins the frame again.
    for (;;) {
        const int r = readByte(port, &byte);
        if (r < 0) {
            traceFlush();
            return kNoFrame;
        }
        if (r == 0) continue;
        traceBytes(&byte, 1);
        if (byte == kStartMarker) {
            rawCount = 0;
            continue;
        }
        if (byte == kEndMarker) break;
        if (rawCount == kReceiveBufferSize) {
            trace("\r\n   RecvBuffer is not enough\r\n");
            traceFlush();
            return kFrameTooLong;
        }
        raw[rawCount++] = byte;
    }

    uint8_t decoded[kReceiveBufferSize] = {};
    const long length = DestuffFrame(decoded, raw, rawCount);
    if (length < 0) {
        traceFlush();
        return kFrameMalformed;
    }
    if (length >= 2) {
        const uint8_t crc = Crc8(decoded, static_cast<size_t>(length - 1));
        trace(" CRC:%02x", crc);
        trace("(%02x)", decoded[length - 1]);
        if (crc != decoded[length - 1]) {
            traceFlush();
            return kFrameCrcMismatch;
        }
    }
    if (length < 4) {
        traceFlush();
        return kFrameMalformed;
    }

    frame.device = decoded[0];
    frame.command = decoded[1];
    frame.address = decoded[2];
    frame.dataCount = static_cast<int>(length - 4);
    std::memcpy(frame.data, decoded + 3, static_cast<size_t>(frame.dataCount));

    trace("\r\nDecoding=> ");
    for (long i = 0; i < length; ++i) trace(" %02x", decoded[i]);
    trace("\r\n");
    traceFlush();
    return kFrameReceived;
}

void ReaderStep() {
    if (!currentPort()) return;
    ReceivedFrame frame;
    frame.device = frame.command = frame.address = 0;
    frame.dataCount = 0;
    if (ReceiveFrame(frame) == kFrameReceived)
        DispatchFrame(frame.device, frame.command, frame.address, frame.data, frame.dataCount);
}

}  // namespace korvane::link
