// Fuzz target for everything that arrives on the serial line.
//
// The library is connected, as a host connects it, to the slave side of a
// pseudo-terminal; the fuzzer plays the board on the master side. Each input
// is written there byte for byte, so the real ReaderThread receives it with
// ReceiveFrame and routes what it decodes with DispatchFrame: answer
// handlers, event handlers (their callback threads and the port-change
// acknowledgement included) and the relay handler.
//
// Input layout:
//   byte 0     request: 1..N starts that export before the bytes go out, so
//              that its answer handler and decoding meet the bytes too; any
//              other value sends the bytes with no request waiting
//   bytes 1-2  the export's arguments, as signed bytes
//   bytes 3..  the bytes the "board" sends
//
// After the bytes the harness sends two frames of its own: one that ends the
// request (an answer of the wrong length, so it never waits out its time
// limit), then a sync frame whose random payload lands in a slot that no
// request uses. When that payload is there, every byte before it has been
// received and dispatched: the input is done, and a fault it caused is
// reported against it.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Korvane.h"
#include "api/event_handlers.h"
#include "board/frame.h"
#include "link/connection.h"
#include "link/items.h"
#include "link/response_slot.h"

namespace {

using korvane::link::Item;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "receiver_fuzz: %s\n", what);
    std::abort();
}

using Clock = std::chrono::steady_clock;

bool timedOut(Clock::time_point start, int seconds) { return Clock::now() - start > std::chrono::seconds(seconds); }

// ------------------------------------------------------------------ requests

int arg(uint8_t b) { return static_cast<int8_t>(b); }

// The export's result must be one of the library's codes for its kind.
enum class Kind { Get, Set, PackGet, PackSet };

struct Request {
    uint8_t device, command, address;  // header of the frame it writes
    Kind kind;
    int (*call)(uint8_t a, uint8_t b);
};

constexpr uint8_t M = 0x00, P = 0x0B, R = 0x80;
constexpr uint8_t G = 0x02, S = 0x03, X = 0x06;

int out[4];
unsigned char bytes[128];

// Every request export but GetAllPortLinkStatus, whose slot the sync frame
// uses.
const Request kRequests[] = {
    {M, G, 0x01, Kind::Get, [](uint8_t, uint8_t) { return GetMCUVersion(&out[0]); }},
    {M, G, 0x02, Kind::Get, [](uint8_t, uint8_t) { return GetHWVersion(&out[0]); }},
    {M, G, 0x03, Kind::Get, [](uint8_t, uint8_t) { return GetDTPVersion(&out[0]); }},
    {M, G, 0x04, Kind::Get, [](uint8_t, uint8_t) { return GetBLVersion(&out[0]); }},
    {M, G, 0x0A, Kind::Get, [](uint8_t, uint8_t) { return GetIgnitionStatus(&out[0]); }},
    {M, G, 0x0B, Kind::Get, [](uint8_t, uint8_t) { return GetSupplyVoltage(&out[0]); }},
    {M, G, 0x0C, Kind::Get, [](uint8_t, uint8_t) { return GetSystemTemperature(&out[0]); }},
    {M, G, 0x10, Kind::Get, [](uint8_t, uint8_t) { return GetPowerType(&out[0]); }},
    {M, G, 0x24, Kind::Get, [](uint8_t, uint8_t) { return GetInputFrequency(&out[0]); }},
    {M, G, 0x15, Kind::Get, [](uint8_t, uint8_t) { return GetWWANStatus(&out[0], &out[1], &out[2]); }},
    {M, S, 0x15, Kind::Set, [](uint8_t a, uint8_t b) { return SetWWANControl(arg(a), arg(b), arg(a) ^ 1); }},
    {M, G, 0x16, Kind::Get, [](uint8_t, uint8_t) { return GetWiFiStatus(&out[0], &out[1], &out[2], &out[3]); }},
    {M, S, 0x16, Kind::Set,
     [](uint8_t a, uint8_t b) { return SetWiFiControl(arg(a), arg(b), arg(b) ^ 1, arg(a) ^ 1); }},
    {M, G, 0x17, Kind::Get, [](uint8_t, uint8_t) { return GetBTStatus(&out[0]); }},
    {M, S, 0x17, Kind::Set, [](uint8_t a, uint8_t) { return SetBTControl(arg(a)); }},
    {M, G, 0x18, Kind::Get, [](uint8_t, uint8_t) { return GetGPSStatus(&out[0]); }},
    {M, S, 0x18, Kind::Set, [](uint8_t a, uint8_t) { return SetGPSControl(arg(a)); }},
    {M, G, 0x19, Kind::Get, [](uint8_t, uint8_t) { return GetUSBStatus(&out[0]); }},
    {M, S, 0x19, Kind::Set, [](uint8_t a, uint8_t) { return SetUSBControl(arg(a)); }},
    {M, G, 0x2D, Kind::Get, [](uint8_t a, uint8_t) { return GetSIMCardStatus(arg(a), &out[0]); }},
    {M, S, 0x2D, Kind::Set, [](uint8_t a, uint8_t b) { return SetSIMCardSelect(arg(a), arg(b)); }},
    {M, G, 0x1C, Kind::Get, [](uint8_t, uint8_t) { return GetWatchdogConfig(&out[0], &out[1]); }},
    {M, S, 0x1C, Kind::Set, [](uint8_t a, uint8_t) { return SetWatchdogControl(arg(a)); }},
    {M, S, 0x1D, Kind::Set, [](uint8_t a, uint8_t) { return SetWatchdogTimer(a); }},
    {M, G, 0x21, Kind::Get, [](uint8_t, uint8_t) { return GetMDOStatus(&out[0], &out[1], &out[2], &out[3]); }},
    {M, S, 0x21, Kind::Set,
     [](uint8_t a, uint8_t b) { return SetMDOControl(arg(a), arg(b), arg(a) ^ 1, arg(b) ^ 1); }},
    {M, G, 0x22, Kind::Get, [](uint8_t, uint8_t) { return GetMDIStatus(&out[0], &out[1], &out[2], &out[3]); }},
    {M, G, 0x2A, Kind::Get, [](uint8_t, uint8_t) { return GetCANPowerStatus(&out[0]); }},
    {M, S, 0x2A, Kind::Set, [](uint8_t a, uint8_t) { return SetCANPowerControl(arg(a)); }},
    {M, G, 0x33, Kind::Get,
     [](uint8_t, uint8_t) { return GetProgramLEDStatus(&out[0], &out[1], &out[2], &out[3]); }},
    {M, S, 0x33, Kind::Set,
     [](uint8_t a, uint8_t b) { return SetProgramLEDControl(arg(a), arg(b), arg(a) ^ 1, arg(b) ^ 1); }},
    {M, G, 0x36, Kind::Get, [](uint8_t, uint8_t) { return GetWakeOnLanStatus(&out[0]); }},
    {M, S, 0x36, Kind::Set, [](uint8_t a, uint8_t) { return SetWakeOnLanControl(arg(a)); }},
    {M, G, 0x37, Kind::Get, [](uint8_t, uint8_t) { return GetExternal12VStatus(&out[0]); }},
    {M, S, 0x37, Kind::Set, [](uint8_t a, uint8_t) { return SetExternal12VControl(arg(a)); }},
    {M, G, 0x12, Kind::Get, [](uint8_t, uint8_t) { return GetStartupShutdownOption(&out[0]); }},
    {M, S, 0x12, Kind::Set, [](uint8_t a, uint8_t) { return SetStartupShutdownOption(arg(a)); }},
    {M, G, 0x11, Kind::Get,
     [](uint8_t, uint8_t) { return GetDelayTimeOption(&out[0], &out[1], &out[2], &out[3]); }},
    {M, S, 0x11, Kind::Set,
     [](uint8_t a, uint8_t b) { return SetDelayTimeOption(arg(a), arg(b) & 1, arg(b) >> 1, arg(a) & 1); }},
    {M, G, 0x13, Kind::Get, [](uint8_t, uint8_t) { return GetAlarmTimer(&out[0], &out[1], &out[2]); }},
    {M, S, 0x13, Kind::Set, [](uint8_t a, uint8_t b) { return SetAlarmTimer(arg(a), arg(b), 30); }},
    {M, G, 0x1B, Kind::Get, [](uint8_t, uint8_t) { return GetRTCStatus(&out[0]); }},
    {M, S, 0x1B, Kind::Set, [](uint8_t a, uint8_t) { return SetRTCControl(arg(a)); }},
    {M, S, 0x09, Kind::Set, [](uint8_t a, uint8_t b) { return SetRTCTimer(arg(a), arg(b), 0); }},
    {M, S, 0x08, Kind::Set, [](uint8_t, uint8_t) { return SetLoadDefault(); }},
    {M, S, 0x20, Kind::Set, [](uint8_t, uint8_t) { return SetFlashUpdate(); }},
    {M, G, 0x23, Kind::Get, [](uint8_t a, uint8_t b) { return GetGsensorData(arg(a), bytes, arg(b)); }},
    {M, S, 0x23, Kind::Set, [](uint8_t a, uint8_t b) { return SetGsensorData(arg(a), bytes, arg(b)); }},
    {P, G, 0x04, Kind::Get, [](uint8_t, uint8_t) { return GetPSEFWVersion(&out[0], &out[1]); }},
    {P, G, 0x05, Kind::Get, [](uint8_t, uint8_t) { return GetPSETemperature(&out[0], &out[1]); }},
    {P, G, 0x06, Kind::Get, [](uint8_t, uint8_t) { return GetTotalConsumption(&out[0]); }},
    {P, G, 0x08, Kind::Get,
     [](uint8_t, uint8_t) {
         unsigned char one;  // exactly one byte: a longer write is caught
         return GetPOEStatus(&one);
     }},
    {P, G, 0x0C, Kind::Get, [](uint8_t a, uint8_t) { return GetPortPowerConsumption(arg(a), &out[0]); }},
    {R, X, 0x01, Kind::PackGet, [](uint8_t, uint8_t) { return ExBat_GetMCUVersion(&out[0]); }},
    {R, X, 0x01, Kind::PackGet, [](uint8_t, uint8_t) { return ExBat_GetHWVersion(&out[0]); }},
    {R, X, 0x01, Kind::PackGet, [](uint8_t, uint8_t) { return ExBat_GetDTPVersion(&out[0]); }},
    {R, X, 0x01, Kind::PackGet, [](uint8_t, uint8_t) { return ExBat_GetBLVersion(&out[0]); }},
    {R, X, 0x01, Kind::PackGet, [](uint8_t, uint8_t) { return ExBat_GetIgnitionStatus(&out[0]); }},
    {R, X, 0x01, Kind::PackGet, [](uint8_t, uint8_t) { return ExBat_GetSupplyVoltage(&out[0]); }},
    {R, X, 0x01, Kind::PackGet, [](uint8_t, uint8_t) { return ExBat_GetSystemTemperature(&out[0]); }},
    {R, X, 0x01, Kind::PackGet, [](uint8_t, uint8_t) { return ExBat_GetPowerType(&out[0]); }},
    {R, X, 0x01, Kind::PackGet, [](uint8_t, uint8_t) { return ExBat_GetPowerRange(&out[0]); }},
    {R, X, 0x01, Kind::PackGet, [](uint8_t, uint8_t) { return ExBat_GetMDOStatus(&out[0], &out[1]); }},
    {R, X, 0x01, Kind::PackSet, [](uint8_t, uint8_t) { return ExBat_SetFlashUpdate(); }},
    {R, X, 0x01, Kind::PackSet, [](uint8_t a, uint8_t b) { return ExBat_SetMDOControl(arg(a), arg(b)); }},
    {R, X, 0x01, Kind::PackGet, [](uint8_t, uint8_t) { return ExBat_GetBackupBatteryStatus(&out[0]); }},
    {R, X, 0x01, Kind::PackGet, [](uint8_t, uint8_t) { return ExBat_GetSmartBatteryVoltage(&out[0]); }},
    {R, X, 0x01, Kind::PackGet, [](uint8_t, uint8_t) { return ExBat_GetSmartBatteryTemperature(&out[0]); }},
    {R, X, 0x01, Kind::PackGet, [](uint8_t, uint8_t) { return ExBat_GetSmartBatteryStatus(&out[0]); }},
    {R, X, 0x01, Kind::PackGet, [](uint8_t, uint8_t) { return ExBat_GetSmartBatteryCapacity(&out[0]); }},
    {R, X, 0x01, Kind::PackGet, [](uint8_t, uint8_t) { return ExBat_GetSmartBatteryCurrent(&out[0]); }},
    {R, X, 0x01, Kind::PackGet, [](uint8_t, uint8_t) { return ExBat_GetThresholdSetting(&out[0], &out[1]); }},
    {R, X, 0x01, Kind::PackGet, [](uint8_t, uint8_t) { return ExBat_GetDelayTimeStatus(&out[0]); }},
    {R, X, 0x01, Kind::PackGet, [](uint8_t, uint8_t) { return ExBat_GetDelayTimeNow(&out[0]); }},
    {R, X, 0x01, Kind::PackSet, [](uint8_t a, uint8_t) { return ExBat_SetDelayTimeControl(arg(a)); }},
};

bool documented(Kind kind, int result) {
    switch (kind) {
        case Kind::Get: return result == 1 || result == 0 || result == -4 || result == -6;
        case Kind::Set: return (result >= 0 && result <= 255) || result == -4 || result == -6;
        case Kind::PackGet: return result == 1 || result == 0 || (result <= -4 && result >= -8 && result != -5);
        case Kind::PackSet: return (result >= 0 && result <= 255) || (result <= -4 && result >= -8 && result != -5);
    }
    return false;
}

// The frame that ends a request waiting for its answer: the item's header
// with a data count no answer handler accepts (no data for the MCU's items;
// one byte, which carries no inner frame, for the relay).
korvane::sim::Frame closingFrame(const Request& request) {
    korvane::sim::Frame frame{request.device, request.command, request.address, {}};
    if (request.device == R) frame.data = {0x00};
    return frame;
}

// ------------------------------------------------------------------ callbacks

std::atomic<unsigned> g_callbacks{0};
void KORVANE_CALLBACK onKey() { g_callbacks.fetch_add(1); }
void KORVANE_CALLBACK onValue(int value) {
    if (value < 0 || value > 0xFF) fail("a callback got a value that is no byte");
    g_callbacks.fetch_add(1);
}

// ------------------------------------------------------------------ the line

class Line {
public:
    Line() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128];
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
            ptsname_r(master_, name, sizeof name) != 0)
            fail("no pseudo-terminal");
        // Held open in raw mode, so the line never echoes and stays up.
        keep_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios t;
        if (keep_ < 0 || tcgetattr(keep_, &t) != 0) fail("cannot open the slave side");
        cfmakeraw(&t);
        tcsetattr(keep_, TCSANOW, &t);
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);

        // The trace of every frame would cost more than the frames.
        if (!std::freopen("/dev/null", "w", stdout)) fail("cannot silence the trace");
        RegisterKeyCallBackFunction(onKey);
        RegisterSystemAlarmCallBackFunction(onValue);
        RegisterBatteryCallBackFunction(onValue);
        ExBat_RegisterBatteryCallBackFunction(onValue);
        RegisterPortChangeEvent(onValue);
        if (korvane::link::connectPath(name) != 1) fail("cannot connect the library");

        std::random_device seed;
        nonce_ = (uint64_t{seed()} << 32) | seed();
    }

    // Reads what the library wrote (requests, acknowledgements); true when a
    // frame with the given header was among it.
    bool drain(const Request* awaited) {
        bool seen = false;
        uint8_t buffer[512];
        for (;;) {
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0) return seen;
            korvane::sim::Frame frame;
            for (ssize_t i = 0; i < n; ++i) {
                if (decoder_.push(buffer[i], frame) && awaited && frame.device == awaited->device &&
                    frame.command == awaited->command && frame.address == awaited->address)
                    seen = true;
            }
        }
    }

    // Writes all bytes, draining the library's output meanwhile so that an
    // acknowledgement thread never stalls on a full line.
    void send(const std::vector<uint8_t>& data) {
        size_t done = 0;
        const auto start = Clock::now();
        while (done < data.size()) {
            const ssize_t n = write(master_, data.data() + done, data.size() - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            drain(nullptr);
            pollfd pfd{master_, POLLOUT, 0};
            poll(&pfd, 1, 1);
            if (timedOut(start, 10)) fail("the receiver stopped reading");
        }
    }

    // A fresh sync frame: a link status answer with a payload nobody else sends.
    korvane::sim::Frame nextSyncFrame() {
        ++nonce_;
        korvane::sim::Frame frame{P, G, 0x10, {}};
        for (int i = 0; i < 8; ++i) frame.data.push_back(static_cast<uint8_t>(nonce_ >> (8 * i)));
        return frame;
    }

    // Waits until the slot holds the sync frame's payload.
    void awaitSync(const korvane::sim::Frame& sync) {
        auto& slot = korvane::link::slotOf(Item::AllPortLinkStatus);
        const auto start = Clock::now();
        for (;;) {
            uint8_t data[korvane::link::kItemAnswerCapacity];
            size_t count = 0;
            const bool signalled = slot.wait(5) == korvane::link::kWaitSignalled;
            slot.take(data, sizeof data, &count);
            if (count == sync.data.size() && std::memcmp(data, sync.data.data(), count) == 0) return;
            if (signalled) slot.reset();  // completed by the input itself: wait for ours
            drain(nullptr);
            if (timedOut(start, 10)) fail("the receiver never reached the sync frame");
        }
    }

private:
    int master_ = -1;
    int keep_ = -1;
    uint64_t nonce_ = 0;
    korvane::sim::FrameDecoder decoder_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Line line;
    const uint8_t choice = size > 0 ? data[0] : 0;
    const uint8_t a = size > 1 ? data[1] : 0;
    const uint8_t b = size > 2 ? data[2] : 0;
    const Request* request = choice >= 1 && choice <= std::size(kRequests) ? &kRequests[choice - 1] : nullptr;

    line.drain(nullptr);
    std::thread caller;
    std::atomic<bool> returned{false};
    int result = 0;
    if (request) {
        caller = std::thread([&] {
            result = request->call(a, b);
            returned = true;
        });
        // The bytes go out once the request waits for them (or was refused).
        const auto start = Clock::now();
        while (!line.drain(request) && !returned.load()) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            if (timedOut(start, 5)) fail("the request never went out");
        }
    }

    std::vector<uint8_t> wire(data + (size > 3 ? 3 : size), data + size);
    if (request) {
        const std::vector<uint8_t> closing = korvane::sim::encode(closingFrame(*request));
        wire.insert(wire.end(), closing.begin(), closing.end());
    }
    const korvane::sim::Frame sync = line.nextSyncFrame();
    const std::vector<uint8_t> syncWire = korvane::sim::encode(sync);
    wire.insert(wire.end(), syncWire.begin(), syncWire.end());
    line.send(wire);
    line.awaitSync(sync);

    if (request) {
        caller.join();
        if (!documented(request->kind, result)) {
            std::fprintf(stderr, "receiver_fuzz: export %u returned %d\n", unsigned(choice), result);
            std::abort();
        }
    }
    if (!korvane::api::WaitForEventThreads(5000)) fail("an event thread did not end");
    line.drain(nullptr);
    return 0;
}
