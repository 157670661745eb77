// A fault soak: thousands of requests of every family, from three threads at
// once, against the simulated board while it loses answers, corrupts CRC
// bytes, sends wrong lengths, noise between frames, late answers and events
// of every kind.
//
// What must hold throughout: every call returns one of the library's codes
// for its kind; every call that returns 1 carries exactly the value the
// board holds (nothing corrupted is ever accepted); every event reaches its
// callback with its value; every port change is acknowledged once; and at the
// end no thread of the library is left.
//
// Each thread owns the families it reads and writes (nobody else changes
// their state), so the board's state after a call is the truth to compare
// with. Faults are consumed by whichever answer comes next, so any thread's
// request may meet any fault. The seed fixes what each thread does; the
// interleaving of the threads is the machine's.
//
// KORVANE_SOAK_REQUESTS and KORVANE_SOAK_SEED change the count and the seed
// (tools/bench runs a long soak this way).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Korvane.h"
#include "api/tests/event_threads.h"
#include "api/tests/callback_recorder.h"
#include "api/tests/process_threads.h"
#include "board/battery_pack.h"
#include "board/events.h"
#include "testing/board_fixture.h"

namespace korvane::testing {
namespace {

using sim::BoardState;
using Clock = std::chrono::steady_clock;
using Values = std::vector<int>;

// An unset or empty variable gives the fallback. Other text goes through atoi, which gives 0 when
// it does not start with a number.
int fromEnvironment(const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::atoi(text) : fallback;
}

// Bits count from the lowest: bit(10, 1) and bit(10, 3) are 1, bit(10, 0) is 0.
int bit(int byte, int n) { return (byte >> n) & 1; }

// The codes a call may return, by its kind.
enum class Kind { Get, Set, PackGet, PackSet };

// A get may only give 1, 0 or -4, while a set passes on a status byte, so 37 is acceptable from a
// set and a violation from a get. The codes -7 and -8 belong to the pack calls alone. -6 is in no
// list, because the probes expect it only where they send a bad argument, and refused() checks it
// there.
bool documented(Kind kind, int result) {
    const bool status = result >= 0 && result <= 255;
    switch (kind) {
        case Kind::Get:
            return result == 1 || result == 0 || result == -4;
        case Kind::Set:
            return status || result == -4;
        case Kind::PackGet:
            return result == 1 || result == 0 || result == -4 || result == -7 || result == -8;
        case Kind::PackSet:
            return status || result == -4 || result == -7 || result == -8;
    }
    // The switch covers all four kinds, so only a value outside the enum gets here.
    return false;
}

// What the soak has seen, from all threads.
class Record {
public:
    // Each checked call is entered here once. The total is shared by the three threads and decides
    // when their loops end.
    void result(int code) {
        std::lock_guard lock(mutex_);
        ++results_[code];
        ++total_;
    }
    void violation(const std::string& what) {
        std::lock_guard lock(mutex_);
        // Only the first 20 texts are kept, so that a broken run stays readable; the counter goes
        // on and gives the true number.
        if (violations_.size() < 20) violations_.push_back(what);
        ++violationCount_;
    }
    int count(int code) {
        std::lock_guard lock(mutex_);
        // Looking up a code that never came adds it to the map with 0, which is why this method is
        // not const. A summary made afterwards would list that code too, for example as "-4x0".
        return results_[code];
    }
    int total() {
        std::lock_guard lock(mutex_);
        return total_;
    }
    int violations() {
        std::lock_guard lock(mutex_);
        return violationCount_;
    }
    std::string summary() {
        std::lock_guard lock(mutex_);
        std::ostringstream out;
        out << "results:";
        // Each entry is the code, an x and how often it came: "1x2300" is 2300 calls that returned
        // 1. The map is sorted, so negative codes come first.
        for (const auto& [code, n] : results_) out << " " << code << "x" << n;
        for (const std::string& v : violations_) out << "\n  " << v;
        return out.str();
    }

private:
    // Guards all the fields below. Each public method takes it once and calls no other public
    // method, since a std::mutex must not be locked twice by the same thread.
    std::mutex mutex_;
    std::map<int, int> results_;
    std::vector<std::string> violations_;
    int violationCount_ = 0;
    int total_ = 0;
};

// The values each event kind must have delivered to its callback.
struct ExpectedEvents {
    // All three callers add to these lists, so each addition needs the lock. The order within a
    // list says nothing about the order of delivery, and the lists are sorted before they are
    // compared.
    std::mutex mutex;
    Values key, systemAlarm, battery, packBattery, portChange;
};

// Every number is followed by a space, including the last; the violation messages rely on that and
// go straight on with their next word.
std::string text(const Values& v) {
    std::string s;
    for (int x : v) s += std::to_string(x) + " ";
    return s;
}

// One caller thread: its random source, and the checks of each call.
class Caller {
public:
    // The board, the record and the events are held by reference and must outlive the caller. The
    // random source is the caller's own and needs no lock as long as one thread uses it.
    Caller(sim::Board& board, Record& record, ExpectedEvents& events, unsigned seed)
        : board_(board), record_(record), events_(events), rng_(seed) {}

    // Both ends are included, so picking an array index needs the count minus one.
    int roll(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
    // True in n of 1000 rolls on average: perMille(50) holds for 0 to 49, which is 5 percent.
    bool perMille(int n) { return roll(0, 999) < n; }
    int sw() { return roll(0, 1); }
    uint8_t byte() { return static_cast<uint8_t>(roll(0, 255)); }

    template <typename Fn>
    auto state(Fn&& fn) {
        // The return type is a plain auto, so the result is handed back as a value and no
        // reference into the board's state leaves this call through it.
        return board_.withState(std::forward<Fn>(fn));
    }

    // A get: on 1 the out-values must be the board's values. Written
    //   c.get(name, kind, Export(&out)).equals({out}, want)
    // so that the call is made before its out-values are read.
    struct Get {
        Caller& caller;
        const char* name;
        // True only for a documented result of 1. With any other result the out-values mean
        // nothing and equals() leaves them alone.
        bool succeeded;
        void equals(const Values& got, const std::function<Values(BoardState&)>& want) const {
            if (!succeeded) return;
            // The board is read after the call. That is sound only because no other thread changes
            // this family's state between the answer and this line.
            const Values expected = caller.state(want);
            if (got != expected)
                caller.violation(name, "returned 1 with " + text(got) + "but the board holds " + text(expected));
        }
    };
    // check() comes first in the condition, so every result is recorded and judged, whether or not
    // there is a value to compare afterwards.
    Get get(const char* name, Kind kind, int result) { return {*this, name, check(name, kind, result) && result == 1}; }

    // A set: on 1 the board must hold what was sent.
    void set(const char* name, Kind kind, int result, const std::function<bool(BoardState&)>& holds) {
        // A status other than 1, or a time-out, says nothing certain about the board: the request
        // may have been carried out and only its answer lost. So the state is compared after a 1
        // only.
        if (!check(name, kind, result) || result != 1) return;
        if (!state(holds)) violation(name, "returned 1 but the board does not hold the value sent");
    }

    // A get whose value changes while it is read: on 1 it must lie within
    // what the board held before and after.
    void getWithin(const char* name, Kind kind, int result, int got,
                   const std::function<std::pair<int, int>(BoardState&)>& bounds) {
        if (!check(name, kind, result) || result != 1) return;
        // The bounds are worked out after the call, and both ends are allowed values.
        const auto [low, high] = state(bounds);
        if (got < low || got > high)
            violation(name, "returned 1 with " + std::to_string(got) + ", outside what the board held (" +
                                std::to_string(low) + " to " + std::to_string(high) + ")");
    }

    void violation(const char* name, const std::string& what) { record_.violation(std::string(name) + ": " + what); }

    // A call with an argument out of range: -6, whatever the line does.
    void refused(const char* name, int result) {
        // This does not go through check(), which would report -6 as a code of no kind. The call
        // still counts towards the total.
        record_.result(result);
        if (result != -6) violation(name, "out-of-range argument gave " + std::to_string(result));
    }

    // Faults for the next answer, whichever request it belongs to.
    void maybeInjectFault() {
        // One roll picks at most one fault: 0 to 2 no answer, 3 to 5 a bad CRC, 6 to 25 a wrong
        // length, 26 to 55 noise, 56 to 65 a delay of 5 to 200 ms. The remaining 934 of 1000 rolls
        // inject nothing. The two faults that make a call run out of time are the rarest, at 0.3
        // percent each, which keeps the soak short.
        const int r = roll(0, 999);
        if (r < 3)
            board_.injectFault({sim::FaultKind::NoAnswer});
        else if (r < 6)
            board_.injectFault({sim::FaultKind::BadCrc});
        else if (r < 26)
            board_.injectFault({sim::FaultKind::WrongCount});
        else if (r < 56)
            board_.injectFault({sim::FaultKind::Noise, 0, noise()});
        else if (r < 66)
            board_.injectFault({sim::FaultKind::Delay, roll(5, 200)});
    }

    // An event now or within a few milliseconds, so that some arrive while a
    // request waits for its answer.
    void maybeRaiseEvent() {
        // About 3 percent of the rounds raise an event.
        if (!perMille(30)) return;
        const uint8_t value = byte();
        const uint32_t delayMs = static_cast<uint32_t>(roll(0, 3));
        // The callers share the lists of expected values, so the value is entered under the lock.
        // The lists are compared only after all callers have ended.
        std::lock_guard lock(events_.mutex);
        switch (roll(0, 4)) {
            case 0: {
                // Half of the key events carry 0x81 and the others a random byte. Only 0x81 is
                // expected at the callback, as kKeyCalled. Any other code is left out of the list,
                // so a callback for it would show up as one value too many.
                const uint8_t code = sw() ? 0x81 : value;
                sim::raiseKey(board_, code, delayMs);
                if (code == 0x81) events_.key.push_back(kKeyCalled);
                break;
            }
            case 1:
                sim::raiseSystemAlarm(board_, value, delayMs);
                events_.systemAlarm.push_back(value);
                break;
            case 2:
                sim::raiseBattery(board_, value, delayMs);
                events_.battery.push_back(value);
                break;
            case 3:
                sim::raisePortChange(board_, value, delayMs);
                events_.portChange.push_back(value);
                break;
            case 4:
                // The alarm is expected at the callback only if the simulated pack reports that it
                // was raised.
                if (sim::raisePackAlarm(board_, value, delayMs)) events_.packBattery.push_back(value);
                break;
        }
    }

private:
    // Line noise between frames: never an end marker, so no noise can make
    // a frame of its own; start markers and escapes it may hold.
    std::vector<uint8_t> noise() {
        std::vector<uint8_t> bytes(static_cast<size_t>(roll(1, 24)));
        for (uint8_t& b : bytes) {
            // The byte is rolled again until it is not the end marker.
            do b = byte();
            while (b == 0xF2);
        }
        return bytes;
    }

    // Every result is recorded, including those that are violations. False tells the caller to
    // compare nothing, because the result has already been reported.
    bool check(const char* name, Kind kind, int result) {
        record_.result(result);
        if (documented(kind, result)) return true;
        violation(name, "returned " + std::to_string(result) + ", no code of its kind");
        return false;
    }

    sim::Board& board_;
    Record& record_;
    ExpectedEvents& events_;
    std::mt19937 rng_;
};

using Probe = void (*)(Caller&);

// ---------------------------------------------------------------- the MCU's settings
// (modules, vehicle I/O, power, G-sensor): read, written and reset by one thread.

Values outputsOf(uint8_t b) { return {bit(b, 0), bit(b, 1), bit(b, 2), bit(b, 3)}; }

// Works out the byte a read of register r must return, which is not always the stored one: the
// axes come from the resting vector, and registers past the end of the table read as 0.
uint8_t gsensorRegister(const sim::GsensorState& g, int r) {
    if (r >= sim::kGsensorRegisters) return 0;
    // Each axis takes two registers, low byte first. For r = 53 the index is 3 / 2 = 1 and the
    // remainder is 1, so the result is the high byte of the second axis.
    if (r >= 50 && r < 56) {  // the axes, measured without noise: the resting vector
        // The cast to unsigned keeps the two's complement bytes of a negative value: -2 becomes
        // 0xFFFE, read as FE and then FF.
        const auto axis = static_cast<uint16_t>(g.rest[(r - 50) / 2]);
        return static_cast<uint8_t>((r - 50) % 2 ? axis >> 8 : axis & 0xFF);
    }
    return g.registers[r];
}

// Each entry is one self-contained step, picked at random, so none may rely on another having run
// before. A get that follows a set is compared with the board and not with the value just sent,
// because the set may have failed on an injected fault. The lambdas capture nothing, which lets
// them convert to the plain function pointer Probe.
const Probe kSettingProbes[] = {
    [](Caller& c) {
        // The out-values start at -1, which no switch can have, so a call that returns 1 without
        // writing one of them is caught.
        int a = -1, b = -1, d = -1;
        c.get("GetWWANStatus", Kind::Get, GetWWANStatus(&a, &b, &d)).equals({a, b, d}, [](BoardState& s) {
            return Values{bit(s.modules.wwan, 1), bit(s.modules.wwan, 0), bit(s.modules.wwan, 3)};
        });
    },
    [](Caller& c) {
        const int a = c.sw(), b = c.sw(), d = c.sw();
        // In one of twenty runs a 2 goes in place of a switch; the call must refuse it, and the
        // probe ends there.
        if (c.perMille(50)) return c.refused("SetWWANControl", SetWWANControl(a, 2, d));
        // The first argument is bit 1, the second bit 0 and the third bit 3, so 1, 0, 1 is stored
        // as 2 + 0 + 8 = 10. The shifts bind tighter than the ors. The status call above takes the
        // bits apart in the same order.
        c.set("SetWWANControl", Kind::Set, SetWWANControl(a, b, d),
              [=](BoardState& s) { return s.modules.wwan == (a << 1 | b | d << 3); });
    },
    [](Caller& c) {
        int a = -1, b = -1, d = -1, e = -1;
        c.get("GetWiFiStatus", Kind::Get, GetWiFiStatus(&a, &b, &d, &e)).equals({a, b, d, e}, [](BoardState& s) {
            const int w = s.modules.wifi;
            return Values{bit(w, 0), bit(w, 1), bit(w, 3), bit(w, 4)};
        });
    },
    [](Caller& c) {
        const int a = c.sw(), b = c.sw(), d = c.sw(), e = c.sw();
        // Bit 2 is skipped: the switches 1, 1, 0, 1 make 1 + 2 + 0 + 16 = 19.
        c.set("SetWiFiControl", Kind::Set, SetWiFiControl(a, b, d, e),
              [=](BoardState& s) { return s.modules.wifi == (a | b << 1 | d << 3 | e << 4); });
    },
    [](Caller& c) {
        int v = -1;
        c.get("GetBTStatus", Kind::Get, GetBTStatus(&v)).equals({v}, [](BoardState& s) {
            return Values{bit(s.modules.bluetooth, 0)};
        });
        const int e = c.sw();
        c.set("SetBTControl", Kind::Set, SetBTControl(e), [=](BoardState& s) { return s.modules.bluetooth == e; });
    },
    [](Caller& c) {
        int v = -1;
        c.get("GetGPSStatus", Kind::Get, GetGPSStatus(&v)).equals({v}, [](BoardState& s) {
            return Values{s.modules.gps};
        });
        const int e = c.sw();
        c.set("SetGPSControl", Kind::Set, SetGPSControl(e), [=](BoardState& s) { return s.modules.gps == e; });
    },
    [](Caller& c) {
        int v = -1;
        c.get("GetUSBStatus", Kind::Get, GetUSBStatus(&v)).equals({v}, [](BoardState& s) {
            return Values{bit(s.modules.usb, 1)};
        });
        const int e = c.sw();
        // The USB switch is bit 1 of its byte, so on is stored as 2.
        c.set("SetUSBControl", Kind::Set, SetUSBControl(e), [=](BoardState& s) { return s.modules.usb == e << 1; });
    },
    [](Caller& c) {
        const int module = c.sw(), sim = c.sw();
        // Each module has its own selected SIM, and the read below asks for the same module again.
        c.set("SetSIMCardSelect", Kind::Set, SetSIMCardSelect(module, sim),
              [=](BoardState& s) { return s.modules.simOfWwan[module] == sim; });
        int v = -1;
        c.get("GetSIMCardStatus", Kind::Get, GetSIMCardStatus(module, &v)).equals({v}, [=](BoardState& s) {
            return Values{bit(s.modules.simOfWwan[module], 0)};
        });
    },
    [](Caller& c) {
        // The time-out starts at 3 seconds, because 2 is already refused below.
        const int e = c.sw(), seconds = c.roll(3, 255);
        // The enable switch is the top bit, so on is stored as 0x80.
        c.set("SetWatchdogControl", Kind::Set, SetWatchdogControl(e),
              [=](BoardState& s) { return s.modules.watchdogControl == e << 7; });
        if (c.perMille(50)) return c.refused("SetWatchdogTimer", SetWatchdogTimer(2));
        c.set("SetWatchdogTimer", Kind::Set, SetWatchdogTimer(seconds),
              [=](BoardState& s) { return s.modules.watchdogTimeout == seconds; });
        int a = -1, b = -1;
        c.get("GetWatchdogConfig", Kind::Get, GetWatchdogConfig(&a, &b)).equals({a, b}, [](BoardState& s) {
            return Values{bit(s.modules.watchdogControl, 7), s.modules.watchdogTimeout};
        });
    },
    [](Caller& c) {
        const int a = c.sw(), b = c.sw(), d = c.sw(), e = c.sw();
        // The four outputs are bits 0 to 3 in argument order: 1, 0, 1, 1 is stored as 1 + 4 + 8 =
        // 13, and outputsOf() takes them apart in the same order.
        c.set("SetMDOControl", Kind::Set, SetMDOControl(a, b, d, e),
              [=](BoardState& s) { return s.vehicleIo.outputs == (a | b << 1 | d << 2 | e << 3); });
        int o[4] = {-1, -1, -1, -1};
        c.get("GetMDOStatus", Kind::Get, GetMDOStatus(&o[0], &o[1], &o[2], &o[3]))
            .equals({o[0], o[1], o[2], o[3]}, [](BoardState& s) { return outputsOf(s.vehicleIo.outputs); });
    },
    [](Caller& c) {
        const uint8_t inputs = static_cast<uint8_t>(c.roll(0, 15));
        // The inputs are changed directly in the board's state, so that the read has something new
        // to report.
        c.state([=](BoardState& s) { s.vehicleIo.inputs = inputs; });
        int i[4] = {-1, -1, -1, -1};
        c.get("GetMDIStatus", Kind::Get, GetMDIStatus(&i[0], &i[1], &i[2], &i[3]))
            .equals({i[0], i[1], i[2], i[3]}, [](BoardState& s) { return outputsOf(s.vehicleIo.inputs); });
    },
    [](Caller& c) {
        const int e = c.sw();
        c.set("SetCANPowerControl", Kind::Set, SetCANPowerControl(e),
              [=](BoardState& s) { return s.vehicleIo.canPower == e; });
        int v = -1;
        c.get("GetCANPowerStatus", Kind::Get, GetCANPowerStatus(&v)).equals({v}, [](BoardState& s) {
            return Values{bit(s.vehicleIo.canPower, 0)};
        });
    },
    [](Caller& c) {
        const int a = c.sw(), b = c.sw(), d = c.sw(), e = c.sw();
        // Here the bad value is the third argument and negative, so a check of the upper bound
        // alone would let it through.
        if (c.perMille(50)) return c.refused("SetProgramLEDControl", SetProgramLEDControl(a, b, -1, e));
        c.set("SetProgramLEDControl", Kind::Set, SetProgramLEDControl(a, b, d, e),
              [=](BoardState& s) { return s.vehicleIo.leds == (a | b << 1 | d << 2 | e << 3); });
        int l[4] = {-1, -1, -1, -1};
        c.get("GetProgramLEDStatus", Kind::Get, GetProgramLEDStatus(&l[0], &l[1], &l[2], &l[3]))
            .equals({l[0], l[1], l[2], l[3]}, [](BoardState& s) { return outputsOf(s.vehicleIo.leds); });
    },
    [](Caller& c) {
        const int a = c.sw(), b = c.sw();
        c.set("SetWakeOnLanControl", Kind::Set, SetWakeOnLanControl(a),
              [=](BoardState& s) { return s.vehicleIo.wakeOnLan == a; });
        c.set("SetExternal12VControl", Kind::Set, SetExternal12VControl(b),
              [=](BoardState& s) { return s.vehicleIo.external12V == b; });
        int w = -1, x = -1;
        c.get("GetWakeOnLanStatus", Kind::Get, GetWakeOnLanStatus(&w)).equals({w}, [](BoardState& s) {
            return Values{s.vehicleIo.wakeOnLan};
        });
        c.get("GetExternal12VStatus", Kind::Get, GetExternal12VStatus(&x)).equals({x}, [](BoardState& s) {
            return Values{s.vehicleIo.external12V};
        });
    },
    [](Caller& c) {
        // 3 is the highest option; 4 is the first value that must be refused.
        const int option = c.roll(0, 3);
        if (c.perMille(50)) return c.refused("SetStartupShutdownOption", SetStartupShutdownOption(4));
        c.set("SetStartupShutdownOption", Kind::Set, SetStartupShutdownOption(option),
              [=](BoardState& s) { return s.power.startupShutdown == option; });
        int v = -1;
        c.get("GetStartupShutdownOption", Kind::Get, GetStartupShutdownOption(&v)).equals({v}, [](BoardState& s) {
            return Values{s.power.startupShutdown};
        });
    },
    [](Caller& c) {
        const int off = c.roll(0, 7), offOn = c.sw(), on = c.roll(0, 7), onOn = c.sw();
        if (c.perMille(50)) return c.refused("SetDelayTimeOption", SetDelayTimeOption(8, offOn, on, onOn));
        // The delays take three bits each and the two switches one bit each. With off 5, offOn 1,
        // on 2 and onOn 0 the byte is 5 + 16 + 64 + 0 = 85. The getter hands back both delays
        // first and then both switches, so 85 reads as 5, 2, 1, 0, an order that differs from the
        // setter's.
        c.set("SetDelayTimeOption", Kind::Set, SetDelayTimeOption(off, offOn, on, onOn),
              [=](BoardState& s) { return s.power.delayOption == (off | on << 3 | offOn << 6 | onOn << 7); });
        int o[4] = {-1, -1, -1, -1};
        c.get("GetDelayTimeOption", Kind::Get, GetDelayTimeOption(&o[0], &o[1], &o[2], &o[3]))
            .equals({o[0], o[1], o[2], o[3]}, [](BoardState& s) {
                const int d = s.power.delayOption;
                return Values{d & 7, (d >> 3) & 7, bit(d, 6), bit(d, 7)};
            });
    },
    [](Caller& c) {
        const int h = c.roll(0, 23), m = c.roll(0, 59), sec = c.roll(0, 59);
        // The hours run from 0 to 23, so 24 must be refused even though the minute and second are
        // valid.
        if (c.perMille(50)) return c.refused("SetAlarmTimer", SetAlarmTimer(24, m, sec));
        c.set("SetAlarmTimer", Kind::Set, SetAlarmTimer(h, m, sec), [=](BoardState& s) {
            return s.power.alarmHour == h && s.power.alarmMinute == m && s.power.alarmSecond == sec;
        });
        int a = -1, b = -1, d = -1;
        c.get("GetAlarmTimer", Kind::Get, GetAlarmTimer(&a, &b, &d)).equals({a, b, d}, [](BoardState& s) {
            return Values{s.power.alarmHour, s.power.alarmMinute, s.power.alarmSecond};
        });
    },
    [](Caller& c) {
        const int e = c.sw();
        c.set("SetRTCControl", Kind::Set, SetRTCControl(e), [=](BoardState& s) { return s.power.rtcAlarmEnable == e; });
        int v = -1;
        c.get("GetRTCStatus", Kind::Get, GetRTCStatus(&v)).equals({v}, [](BoardState& s) {
            return Values{s.power.rtcAlarmEnable};
        });
        const int h = c.roll(0, 23), m = c.roll(0, 59), sec = c.roll(0, 59);
        c.set("SetRTCTimer", Kind::Set, SetRTCTimer(h, m, sec), [=](BoardState& s) {
            return s.power.clockHour == h && s.power.clockMinute == m && s.power.clockSecond == sec;
        });
    },
    [](Caller& c) {
        if (!c.perMille(100)) return;  // now and then: it resets all of this thread's state
        // One field from each of three groups is compared with a freshly constructed state, as a
        // sample of the whole reset.
        c.set("SetLoadDefault", Kind::Set, SetLoadDefault(), [](BoardState& s) {
            return s.modules.wwan == sim::ModulesState{}.wwan && s.vehicleIo.outputs == sim::VehicleIoState{}.outputs &&
                   s.power.delayOption == sim::PowerState{}.delayOption;
        });
        // This runs whatever the call returned, since the reset may have happened although its
        // answer was lost. With the noise back on, the axes would no longer match the resting
        // vector that GetGsensorData is compared with.
        c.state([](BoardState& s) { s.gsensor.noise = 0; });  // a fresh sensor jitters
    },
    [](Caller& c) {
        // Only this thread asks for flash updates, so the count can be read beforehand. Expecting
        // exactly one more also catches a request that was carried out twice.
        const unsigned before = c.state([](BoardState& s) { return s.power.flashUpdates; });
        c.set("SetFlashUpdate", Kind::Set, SetFlashUpdate(),
              [=](BoardState& s) { return s.power.flashUpdates == before + 1; });
    },
    [](Caller& c) {
        // Register 57 is the last one written. The count is cut so that the block ends there: from
        // 55 it is at most min(8, 58 - 55) = 3, and from 57 it is 1, so the roll's range is never
        // empty.
        const int first = c.roll(1, 57), count = c.roll(1, std::min(8, 58 - first));
        uint8_t data[8];
        for (int i = 0; i < count; ++i) data[i] = c.byte();
        c.set("SetGsensorData", Kind::Set, SetGsensorData(first, data, count), [=](BoardState& s) {
            // The stored registers are compared directly and not through gsensorRegister(),
            // because a write to 50 to 55 is stored while a read of them still gives the resting
            // vector.
            for (int i = 0; i < count; ++i)
                if (s.gsensor.registers[first + i] != data[i]) return false;
            return true;
        });
    },
    [](Caller& c) {
        // A read may run past the table on purpose: from 57 with a count of 64 it reaches register
        // 120, and gsensorRegister() expects 0 there.
        const int first = c.roll(0, 57), count = c.roll(1, 64);
        uint8_t buffer[128];
        // The fill marks what the call did not write. At most 64 bytes are asked for, so the byte
        // after them is always inside the buffer.
        std::fill(std::begin(buffer), std::end(buffer), 0xEE);
        const int result = GetGsensorData(first, buffer, count);
        c.get("GetGsensorData", Kind::Get, result).equals(Values(buffer, buffer + count), [=](BoardState& s) {
            Values v;
            for (int r = first; r < first + count; ++r) v.push_back(gsensorRegister(s.gsensor, r));
            return v;
        });
        // This is checked for failed calls as well, since a wrong length or a late answer must not
        // spill over either.
        if (buffer[count] != 0xEE) c.violation("GetGsensorData", "wrote past the count asked for");
    },
};

// ---------------------------------------------------------------- versions and the PoE controller
// (read only): the thread changes the board's values between its reads.

const Probe kReadingProbes[] = {
    [](Caller& c) {
        // A new random value before each read makes a stale or mixed-up answer stand out from the
        // right one.
        const uint8_t v = c.byte();
        c.state([=](BoardState& s) { s.system.mcuVersion = v; });
        int got = -1;
        c.get("GetMCUVersion", Kind::Get, GetMCUVersion(&got)).equals({got}, [](BoardState& s) {
            return Values{s.system.mcuVersion};
        });
    },
    [](Caller& c) {
        const uint8_t v = c.byte(), w = c.byte(), x = c.byte();
        c.state([=](BoardState& s) { s.system.hwVersion = v, s.system.dtpVersion = w, s.system.blVersion = x; });
        int a = -1, b = -1, d = -1;
        // The three calls are made one after the other and judged afterwards. Nobody changes these
        // versions in the meantime, so the comparison still holds.
        const int ra = GetHWVersion(&a), rb = GetDTPVersion(&b), rd = GetBLVersion(&d);
        c.get("GetHWVersion", Kind::Get, ra).equals({a}, [](BoardState& s) { return Values{s.system.hwVersion}; });
        c.get("GetDTPVersion", Kind::Get, rb).equals({b}, [](BoardState& s) { return Values{s.system.dtpVersion}; });
        c.get("GetBLVersion", Kind::Get, rd).equals({d}, [](BoardState& s) { return Values{s.system.blVersion}; });
    },
    [](Caller& c) {
        // The board counts tenths of a volt and the export gives millivolts: 123 becomes 12300.
        // The largest value, 65535, becomes 6553500, which needs more than 16 bits.
        const uint16_t deci = static_cast<uint16_t>(c.roll(0, 0xFFFF));
        // Temperatures are signed bytes, so a roll of 251 is stored as -5 and must come back as
        // -5.
        const int8_t t = static_cast<int8_t>(c.byte());
        c.state([=](BoardState& s) { s.system.supplyDeciVolts = deci, s.system.temperature = t; });
        int mv = -1, celsius = -1;
        c.get("GetSupplyVoltage", Kind::Get, GetSupplyVoltage(&mv)).equals({mv}, [](BoardState& s) {
            return Values{s.system.supplyDeciVolts * 100};
        });
        c.get("GetSystemTemperature", Kind::Get, GetSystemTemperature(&celsius)).equals({celsius}, [](BoardState& s) {
            return Values{s.system.temperature};
        });
    },
    [](Caller& c) {
        const uint8_t ignition = c.byte(), type = c.byte();
        const uint16_t hz = static_cast<uint16_t>(c.roll(0, 0xFFFF));
        c.state([=](BoardState& s) {
            s.system.ignition = ignition, s.system.powerType = type, s.system.inputFrequency = hz;
        });
        int a = -1, b = -1, d = -1;
        const int ra = GetIgnitionStatus(&a), rb = GetPowerType(&b), rd = GetInputFrequency(&d);
        c.get("GetIgnitionStatus", Kind::Get, ra).equals({a}, [](BoardState& s) { return Values{s.system.ignition}; });
        c.get("GetPowerType", Kind::Get, rb).equals({b}, [](BoardState& s) { return Values{s.system.powerType}; });
        c.get("GetInputFrequency", Kind::Get, rd).equals({d}, [](BoardState& s) {
            return Values{s.system.inputFrequency};
        });
    },
    [](Caller& c) {
        // All four are random bytes, but only the temperatures are signed: 200 stays 200 as a
        // firmware part and becomes -56 as a temperature.
        const uint8_t f0 = c.byte(), f1 = c.byte(), t0 = c.byte(), t1 = c.byte();
        c.state([=](BoardState& s) {
            s.poe.firmware[0] = f0, s.poe.firmware[1] = f1;
            s.poe.temperature[0] = static_cast<int8_t>(t0), s.poe.temperature[1] = static_cast<int8_t>(t1);
        });
        int a = -1, b = -1, d = -1, e = -1;
        c.get("GetPSEFWVersion", Kind::Get, GetPSEFWVersion(&a, &b)).equals({a, b}, [](BoardState& s) {
            return Values{s.poe.firmware[0], s.poe.firmware[1]};
        });
        c.get("GetPSETemperature", Kind::Get, GetPSETemperature(&d, &e)).equals({d, e}, [](BoardState& s) {
            return Values{s.poe.temperature[0], s.poe.temperature[1]};
        });
    },
    [](Caller& c) {
        uint8_t draw[8], link[8];
        // Eight ports at up to 40 can add up to 320, which is more than one byte holds, so the
        // upper limit of the total can be reached too.
        for (int i = 0; i < 8; ++i) draw[i] = static_cast<uint8_t>(c.roll(0, 40)), link[i] = c.byte();
        const uint8_t powered = c.byte();
        c.state([&](BoardState& s) {
            s.poe.powered = powered;
            std::copy(draw, draw + 8, s.poe.draw);
            std::copy(link, link + 8, s.poe.link);
        });
        // A port's draw counts only while its power bit is set: a draw of 30 on an unpowered port
        // reads as 0.
        const auto consumption = [](const sim::PoeState& p, int port) {
            return bit(p.powered, port - 1) ? p.draw[port - 1] : 0;
        };
        int total = -1, one = -1;
        const int port = c.roll(1, 8);
        // The ninth link byte is a guard: the export may write eight, and the check after the call
        // looks for a change in the last one.
        unsigned char bits = 0xEE, links[9];
        links[8] = 0xEE;
        c.get("GetTotalConsumption", Kind::Get, GetTotalConsumption(&total)).equals({total}, [=](BoardState& s) {
            int sum = 0;
            for (int p = 1; p <= 8; ++p) sum += consumption(s.poe, p);
            // The board reports the sum in a single byte that stops at 255 and does not wrap: 320
            // reads as 255, not as 64.
            return Values{std::min(sum, 255)};
        });
        c.get("GetPortPowerConsumption", Kind::Get, GetPortPowerConsumption(port, &one))
            .equals({one}, [=](BoardState& s) { return Values{consumption(s.poe, port)}; });
        c.get("GetPOEStatus", Kind::Get, GetPOEStatus(&bits)).equals({bits}, [](BoardState& s) {
            return Values{s.poe.powered};
        });
        c.get("GetAllPortLinkStatus", Kind::Get, GetAllPortLinkStatus(links))
            .equals(Values(links, links + 8), [](BoardState& s) { return Values(s.poe.link, s.poe.link + 8); });
        if (links[8] != 0xEE) c.violation("GetAllPortLinkStatus", "wrote a ninth byte");
        if (c.perMille(50)) c.refused("GetPortPowerConsumption", GetPortPowerConsumption(9, &one));
    },
};

// ---------------------------------------------------------------- the battery pack behind the relay

int16_t s16(int v) { return static_cast<int16_t>(v); }

// These probes go to the pack and use the pack kinds, which also allow -7 and -8. Only this thread
// sets these pack values, so they can be compared after several calls in a row.
const Probe kPackProbes[] = {
    [](Caller& c) {
        const uint8_t a = c.byte(), b = c.byte(), d = c.byte(), e = c.byte();
        c.state([=](BoardState& s) {
            s.pack.mcuVersion = a, s.pack.hwVersion = b, s.pack.dtpVersion = d, s.pack.blVersion = e;
        });
        int v[4] = {-1, -1, -1, -1};
        // Each declaration makes its calls from left to right, and each result stays paired with
        // its own element of v.
        const int r0 = ExBat_GetMCUVersion(&v[0]), r1 = ExBat_GetHWVersion(&v[1]);
        const int r2 = ExBat_GetDTPVersion(&v[2]), r3 = ExBat_GetBLVersion(&v[3]);
        c.get("ExBat_GetMCUVersion", Kind::PackGet, r0).equals({v[0]}, [](BoardState& s) {
            return Values{s.pack.mcuVersion};
        });
        c.get("ExBat_GetHWVersion", Kind::PackGet, r1).equals({v[1]}, [](BoardState& s) {
            return Values{s.pack.hwVersion};
        });
        c.get("ExBat_GetDTPVersion", Kind::PackGet, r2).equals({v[2]}, [](BoardState& s) {
            return Values{s.pack.dtpVersion};
        });
        c.get("ExBat_GetBLVersion", Kind::PackGet, r3).equals({v[3]}, [](BoardState& s) {
            return Values{s.pack.blVersion};
        });
    },
    [](Caller& c) {
        // The pack's supply voltage is already in millivolts and is compared as it stands, unlike
        // the tenths of a volt that GetSupplyVoltage converts.
        const uint16_t mv = static_cast<uint16_t>(c.roll(0, 0xFFFF));
        const uint8_t ignition = c.byte(), type = c.byte(), range = c.byte(), t = c.byte();
        c.state([=](BoardState& s) {
            s.pack.supplyMillivolts = mv, s.pack.ignition = ignition, s.pack.powerType = type;
            s.pack.powerRange = range, s.pack.temperature = static_cast<int8_t>(t);
        });
        int v[5] = {-1, -1, -1, -1, -1};
        const int r0 = ExBat_GetSupplyVoltage(&v[0]), r1 = ExBat_GetIgnitionStatus(&v[1]);
        const int r2 = ExBat_GetPowerType(&v[2]), r3 = ExBat_GetPowerRange(&v[3]);
        const int r4 = ExBat_GetSystemTemperature(&v[4]);
        c.get("ExBat_GetSupplyVoltage", Kind::PackGet, r0).equals({v[0]}, [](BoardState& s) {
            return Values{s.pack.supplyMillivolts};
        });
        c.get("ExBat_GetIgnitionStatus", Kind::PackGet, r1).equals({v[1]}, [](BoardState& s) {
            return Values{s.pack.ignition};
        });
        c.get("ExBat_GetPowerType", Kind::PackGet, r2).equals({v[2]}, [](BoardState& s) {
            return Values{s.pack.powerType};
        });
        c.get("ExBat_GetPowerRange", Kind::PackGet, r3).equals({v[3]}, [](BoardState& s) {
            return Values{s.pack.powerRange};
        });
        c.get("ExBat_GetSystemTemperature", Kind::PackGet, r4).equals({v[4]}, [](BoardState& s) {
            return Values{s.pack.temperature};
        });
    },
    [](Caller& c) {
        const int a = c.sw(), b = c.sw();
        // Only 0 and 1 are switches, so a 3 as the second argument must be refused.
        if (c.perMille(50)) return c.refused("ExBat_SetMDOControl", ExBat_SetMDOControl(a, 3));
        // The pack has two outputs, in bits 0 and 1, so both on is stored as 3.
        c.set("ExBat_SetMDOControl", Kind::PackSet, ExBat_SetMDOControl(a, b),
              [=](BoardState& s) { return s.pack.outputs == (a | b << 1); });
        int x = -1, y = -1;
        c.get("ExBat_GetMDOStatus", Kind::PackGet, ExBat_GetMDOStatus(&x, &y)).equals({x, y}, [](BoardState& s) {
            return Values{bit(s.pack.outputs, 0), bit(s.pack.outputs, 1)};
        });
    },
    [](Caller& c) {
        // Only one pick in five goes on to a flash update; the others make no call.
        if (!c.perMille(200)) return;
        const unsigned before = c.state([](BoardState& s) { return s.pack.flashUpdates; });
        c.set("ExBat_SetFlashUpdate", Kind::PackSet, ExBat_SetFlashUpdate(),
              [=](BoardState& s) { return s.pack.flashUpdates == before + 1; });
    },
    [](Caller& c) {
        // The charge state is kept to 0 to 5, while the other battery values use the full range of
        // their fields.
        const uint8_t charge = static_cast<uint8_t>(c.roll(0, 5)), capacity = c.byte(), t = c.byte();
        const uint16_t mv = static_cast<uint16_t>(c.roll(0, 0xFFFF)), status = static_cast<uint16_t>(c.roll(0, 0xFFFF));
        // The current is signed and covers all 16 bits. An answer decoded as unsigned would give
        // 65535 for -1 and fail the comparison.
        const int16_t current = s16(c.roll(-32768, 32767));
        c.state([=](BoardState& s) {
            s.pack.backupChargeState = charge, s.pack.batteryCapacity = capacity;
            s.pack.batteryTemperature = static_cast<int8_t>(t), s.pack.batteryMillivolts = mv;
            s.pack.batteryStatus = status, s.pack.batteryCurrent = current;
        });
        int v[6] = {-1, -1, -1, -1, -1, -1};
        const int r0 = ExBat_GetBackupBatteryStatus(&v[0]), r1 = ExBat_GetSmartBatteryVoltage(&v[1]);
        const int r2 = ExBat_GetSmartBatteryTemperature(&v[2]), r3 = ExBat_GetSmartBatteryStatus(&v[3]);
        const int r4 = ExBat_GetSmartBatteryCapacity(&v[4]), r5 = ExBat_GetSmartBatteryCurrent(&v[5]);
        c.get("ExBat_GetBackupBatteryStatus", Kind::PackGet, r0).equals({v[0]}, [](BoardState& s) {
            return Values{s.pack.backupChargeState};
        });
        c.get("ExBat_GetSmartBatteryVoltage", Kind::PackGet, r1).equals({v[1]}, [](BoardState& s) {
            return Values{s.pack.batteryMillivolts};
        });
        c.get("ExBat_GetSmartBatteryTemperature", Kind::PackGet, r2).equals({v[2]}, [](BoardState& s) {
            return Values{s.pack.batteryTemperature};
        });
        c.get("ExBat_GetSmartBatteryStatus", Kind::PackGet, r3).equals({v[3]}, [](BoardState& s) {
            return Values{s.pack.batteryStatus};
        });
        c.get("ExBat_GetSmartBatteryCapacity", Kind::PackGet, r4).equals({v[4]}, [](BoardState& s) {
            return Values{s.pack.batteryCapacity};
        });
        c.get("ExBat_GetSmartBatteryCurrent", Kind::PackGet, r5).equals({v[5]}, [](BoardState& s) {
            return Values{s.pack.batteryCurrent};
        });
    },
    [](Caller& c) {
        // The two thresholds are rolled separately, so the low one may lie above the high one. The
        // probe is about carrying two signed values in the right order, not about whether they
        // make sense together.
        const int16_t low = s16(c.roll(-32768, 32767)), high = s16(c.roll(-32768, 32767));
        c.state([=](BoardState& s) { s.pack.lowThreshold = low, s.pack.highThreshold = high; });
        int a = -1, b = -1;
        c.get("ExBat_GetThresholdSetting", Kind::PackGet, ExBat_GetThresholdSetting(&a, &b))
            .equals({a, b}, [](BoardState& s) {
                return Values{s.pack.lowThreshold, s.pack.highThreshold};
            });
    },
    [](Caller& c) {
        // Six delay times can be chosen, 0 to 5, and 6 is the first index that must be refused.
        const int index = c.roll(0, 5);
        if (c.perMille(50)) return c.refused("ExBat_SetDelayTimeControl", ExBat_SetDelayTimeControl(6));
        c.set("ExBat_SetDelayTimeControl", Kind::PackSet, ExBat_SetDelayTimeControl(index),
              [=](BoardState& s) { return s.pack.delayTimeIndex == index; });
        int v = -1, now = -1;
        c.get("ExBat_GetDelayTimeStatus", Kind::PackGet, ExBat_GetDelayTimeStatus(&v)).equals({v}, [](BoardState& s) {
            return Values{s.pack.delayTimeIndex};
        });
        // The pack counts down in real time: its value lies between what it
        // held before the call and what it holds after.
        const auto before = Clock::now();
        const int result = ExBat_GetDelayTimeNow(&now);
        const auto after = Clock::now();
        c.getWithin("ExBat_GetDelayTimeNow", Kind::PackGet, result, now, [=](BoardState& s) {
            // The countdown falls, so the later moment gives the lower bound and the earlier one
            // the upper. If it stood at 30 before the call and at 29 after it, both 30 and 29 are
            // right.
            return std::pair<int, int>{sim::packDelayTimeNow(s.pack, after), sim::packDelayTimeNow(s.pack, before)};
        });
    },
};

// ---------------------------------------------------------------- the soak

// The trace of thousands of frames goes nowhere: standard output is
// /dev/null from before the fixture connects (the trace stream duplicates it
// then) until the test ends.
class QuietStdout {
public:
    QuietStdout() {
        // Text already buffered still belongs to the real output and has to leave before the
        // descriptor is switched.
        std::fflush(stdout);
        // The duplicate keeps the real output open, so that the destructor can put it back.
        saved_ = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        // If /dev/null cannot be opened, the output stays as it is and the test is merely noisy.
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            close(null);
        }
    }
    ~QuietStdout() {
        // What is still in the buffer goes to /dev/null here; flushed after the switch back, it
        // would appear in the real output.
        std::fflush(stdout);
        if (saved_ >= 0) {
            dup2(saved_, STDOUT_FILENO);
            close(saved_);
        }
    }

private:
    // Owned by this object and closed once it has been put back; -1 means that there is nothing to
    // restore.
    int saved_ = -1;
};

// The quiet output is a member of the fixture, so it is in place before SetUp runs and is undone
// only after TearDown. Were it a local of the test body, it would come after SetUp.
class SoakTest : public CallbackTest {
    QuietStdout quiet_;
};

TEST_F(SoakTest, EveryResultIsDocumentedAndEverySuccessCarriesTheBoardsValue) {
    const int requests = fromEnvironment("KORVANE_SOAK_REQUESTS", 2400);
    // The three threads use this seed, the next one and the one after, so each has its own
    // sequence. Repeating a run needs the same seed, though the threads may still interleave
    // differently.
    const unsigned seed = static_cast<unsigned>(fromEnvironment("KORVANE_SOAK_SEED", 20240611));
    board->withState([](BoardState& s) {
        s.gsensor.noise = 0;       // the axes then read as the resting vector
        s.pack.answerDelayMs = 0;  // the soak is about the line, not about waiting
    });
    // The recorders must be registered before the first event is raised, or its value would be
    // missing from the logs.
    registerRecorders();
    ASSERT_TRUE(api::WaitForEventThreads(5000));
    ASSERT_TRUE(api::WaitUntilNoEventThreadIsAlive(5000));  // idle ones of earlier tests
    // The baseline is taken while connected, so it includes the receive thread. Event threads left
    // from earlier tests had to end first, otherwise the count would be too high and never be
    // reached again.
    const int threadsBefore = threadsOfProcess();

    Record record;
    ExpectedEvents events;
    // The probe arrays differ in length, and a pointer alone does not carry the length, so the
    // count is kept beside it.
    struct Family {
        const Probe* probes;
        size_t count;
    };
    const Family families[] = {{kSettingProbes, std::size(kSettingProbes)},
                               {kReadingProbes, std::size(kReadingProbes)},
                               {kPackProbes, std::size(kPackProbes)}};
    std::vector<std::thread> callers;
    for (size_t f = 0; f < std::size(families); ++f) {
        // The index is captured by value because the loop goes on changing f. The rest is captured
        // by reference and stays alive, since the threads are joined in this same function.
        callers.emplace_back([&, f] {
            Caller caller(*board, record, events, seed + static_cast<unsigned>(f));
            const Family& family = families[f];
            // A probe makes one to six calls; the count is of all calls.
            while (record.total() < requests) {
                // The fault waits for the next answer of any thread. If the probe picked below
                // makes no call, the fault is still there for a later one.
                caller.maybeInjectFault();
                caller.maybeRaiseEvent();
                // Both ends of roll() are included, so the highest index is the count minus one.
                family.probes[static_cast<size_t>(caller.roll(0, static_cast<int>(family.count) - 1))](caller);
            }
        });
    }
    // After this nobody adds results or expected events any more, so the totals below are final.
    // Events already raised may still be on their way to their callbacks.
    for (std::thread& t : callers) t.join();
    // The summary is made here, before the count() calls below can add codes with a count of 0. It
    // is then attached to every failure that follows.
    SCOPED_TRACE(record.summary());
    // Standard output goes to /dev/null during this test, so the result line, with the seed needed
    // to repeat the run, goes to standard error.
    std::fprintf(stderr, "soak of %d calls, seed %u: %s\n", record.total(), seed, record.summary().c_str());

    EXPECT_EQ(record.violations(), 0);
    // The faults did reach the calls: lost and corrupted answers ran out of
    // time, wrong lengths came back as 0; most calls still succeeded.
    EXPECT_GT(record.count(-4), 0);
    // Without a single 0 the wrong lengths would never have met a call, and the soak would have
    // shown little.
    EXPECT_GT(record.count(0), 0);
    // With the default of 2400 requests, more than 1200 calls must have returned 1.
    EXPECT_GT(record.count(1), requests / 2);

    // Every event reached its callback, with its value, exactly once.
    std::lock_guard lock(events.mutex);
    // Each recorder's log is paired with the list of the values raised for it, so that one loop
    // can check all five kinds.
    const std::pair<CallbackLog*, Values*> pairs[] = {{&logs().key, &events.key},
                                                      {&logs().systemAlarm, &events.systemAlarm},
                                                      {&logs().battery, &events.battery},
                                                      {&logs().packBattery, &events.packBattery},
                                                      {&logs().portChange, &events.portChange}};
    for (const auto& [log, expected] : pairs) {
        // Three threads raise events with different delays, so the order of arrival is not fixed.
        // Comparing sorted lists still finds a lost, doubled or altered value: 3, 5, 5 does not
        // equal 3, 5.
        std::sort(expected->begin(), expected->end());
        // The last events may still be under way. This waits up to five seconds for the expected
        // number and leaves the verdict to the comparison below.
        log->waitFor(expected->size(), 5000);
        EXPECT_EQ(log->sorted(), *expected);
    }
    // The acknowledgements go out whenever the line is free, not with the
    // events' callbacks; the board counts them as they arrive.
    const auto start = Clock::now();
    // Each port change that was raised needs one acknowledgement, whatever its value.
    const unsigned raised = static_cast<unsigned>(events.portChange.size());
    // The loop ends as soon as the count is reached or after five seconds. It does not judge: the
    // exact comparison below finds both too few and too many.
    while (board->withState([](BoardState& s) { return s.events.acknowledgements; }) < raised &&
           Clock::now() - start < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    board->withState([&](BoardState& s) {
        EXPECT_EQ(s.events.acknowledgements, raised);
        EXPECT_EQ(s.events.unexpectedAcknowledgements, 0u);
    });

    // No thread of the library is left: the event threads have ended, and
    // Disconnect ends the receive thread.
    ASSERT_TRUE(api::WaitForEventThreads(5000));
    // Threads take a moment to disappear from the kernel's list, so the count is polled for up to
    // five seconds. The last count is returned whether or not it matches, so that a failure shows
    // the actual number.
    const auto settle = [](int wanted) {
        const auto begin = Clock::now();
        while (threadsOfProcess() != wanted && Clock::now() - begin < std::chrono::seconds(5))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return threadsOfProcess();
    };
    // Still connected: the receive thread is part of both numbers, so an equal count means that
    // the soak left no thread behind.
    EXPECT_EQ(settle(threadsBefore), threadsBefore);
    Disconnect();
    // Disconnect must end exactly one more thread, the receive thread counted in the baseline.
    EXPECT_EQ(settle(threadsBefore - 1), threadsBefore - 1);
}

}  // namespace
}  // namespace korvane::testing
