// The control commands of the simulator, one row each.
#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>

#include "board/events.h"
#include "tool/command_line.h"

namespace korvane::sim::tool {

namespace {

constexpr uint8_t kSleepKey = 0x81;
// Noise on the line: none of them is a marker or the escape byte, so the
// library's receiver skips them while it hunts for the next start marker.
const std::vector<uint8_t> kNoise = {0x55, 0xAA, 0x00, 0xFF, 0x13, 0x37};

// Pads to two hex digits: 5 gives "0x05", 129 gives "0x81". A byte value takes four characters and
// the terminating zero; the buffer has room for up to five digits, and snprintf cuts off what goes
// beyond that.
std::string hex(long value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02lx", value);
    return text;
}

std::string onOff(bool on) { return on ? "on" : "off"; }

// Integer arithmetic keeps the tenths exact: 126 becomes "12.6 V" and 7 becomes "0.7 V".
std::string volts(unsigned tenths) { return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " V"; }

// The names of the bits set in value, for the first names.size() bits.
std::string bitNames(long value, const std::vector<const char*>& names) {
    // Being empty tells the loop that no set bit has been met yet, which picks the opening bracket
    // instead of a comma. With kAlarmBits, 0x05 gives " (over voltage, over temperature)"; 0x20
    // has no name there and gives an empty string, so the report shows just the hex value.
    std::string text;
    for (size_t bit = 0; bit < names.size(); ++bit) {
        if (((value >> bit) & 1) == 0) continue;
        text += text.empty() ? " (" : ", ";
        text += names[bit];
    }
    return text.empty() ? text : text + ")";
}

// A name's index is its bit number, so the order matters. The help texts of alarm and pack-alarm
// spell out the same bits and have to be changed along with these lists.
const std::vector<const char*> kAlarmBits = {"over voltage", "lower voltage", "over temperature",
                                             "lower temperature", "fan error"};
const std::vector<const char*> kPackAlarmBits = {"low backup battery", "over temperature", "under temperature",
                                                 "input voltage lost"};

Argument number(const char* name, long min, long max) { return {name, ArgKind::Number, min, max}; }
Argument optionalNumber(const char* name, long min, long max, long fallback) {
    return {name, ArgKind::Number, min, max, {}, true, fallback};
}
Argument word(const char* name, std::vector<const char*> words) {
    return {name, ArgKind::Word, 0, 0, std::move(words)};
}
const Argument kByte = number("VALUE", 0, 255);
// A count left out becomes 1, so the fault handlers need no case of their own for it. The upper
// limit also keeps the cast to int in inject lossless.
const Argument kCount = optionalNumber("N", 1, 10000, 1);
// "off" stands first so that its index is 0 and that of "on" is 1: the handlers use the value
// directly as a truth value.
const Argument kOnOff = word("STATE", {"off", "on"});

// --- faults

// What a fault does to the answer it meets: "no answer", "1500 ms late".
std::string faultText(FaultKind kind, int value) {
    switch (kind) {
        case FaultKind::NoAnswer: return "no answer";
        case FaultKind::BadCrc: return "wrong CRC byte";
        case FaultKind::WrongCount: return "one data byte too many";
        case FaultKind::Status: return "status byte " + hex(value);
        case FaultKind::Delay: return std::to_string(value) + " ms late";
        case FaultKind::Noise: return "noise bytes before";
        // A value of 0 is told without a gap; 200 gives "sent again 200 ms later".
        case FaultKind::Twice: return value == 0 ? "sent twice" : "sent again " + std::to_string(value) + " ms later";
    }
    return "?";
}

// Shared by the fault rows of the table. Kinds without a parameter pass 0 as value, and the noise
// bytes go along with FaultKind::Noise only. The pending count is read after the injection, so it
// takes in the new faults as well as those left from earlier commands.
std::string inject(Session& s, FaultKind kind, int value, long times) {
    s.board.injectFault({kind, value, kind == FaultKind::Noise ? kNoise : std::vector<uint8_t>{}},
                        static_cast<int>(times));
    const std::string answers = times == 1 ? "the next answer" : "the next " + std::to_string(times) + " answers";
    return answers + ": " + faultText(kind, value) + " (faults pending: " + std::to_string(s.board.pendingFaults()) +
           ")";
}

// "faults pending: 4 (no answer, then status byte 0x02 for 3 answers)": the
// faults in the order the answers meet them, a run of equal ones told once.
std::string pendingFaultsText(const Board& board) {
    // The count and the runs below both come from this one local list, so they agree with each
    // other even if the board uses up a fault meanwhile.
    const std::vector<Fault> faults = board.pendingFaultList();
    std::string text = "faults pending: " + std::to_string(faults.size());
    for (size_t first = 0; first < faults.size();) {
        size_t end = first + 1;
        // The bounds test comes first because end may already be one past the last fault. For a
        // no-answer followed by three status faults of value 2, the first run ends at 1 and the
        // second runs from 1 to 4, which prints "for 3 answers". Faults of one kind with different
        // values, such as delays of 100 and 200 ms, stay separate runs.
        while (end < faults.size() && faults[end].kind == faults[first].kind && faults[end].value == faults[first].value)
            ++end;
        text += first == 0 ? " (" : ", then ";
        text += faultText(faults[first].kind, faults[first].value);
        if (end - first > 1) text += " for " + std::to_string(end - first) + " answers";
        first = end;
    }
    return faults.empty() ? text : text + ")";
}

// --- the board's state, as `show` prints it

std::string showState(Session& s) {
    // The state text is put together inside a single withState call. The pending faults come from
    // a separate call outside the lambda, so the two halves of the report are not one snapshot.
    return s.board.withState([&](BoardState& b) {
        std::string text = "ignition " + onOff(b.system.ignition) + "; supply " + volts(b.system.supplyDeciVolts) +
                           "; system temperature " + std::to_string(b.system.temperature) + " C; inputs";
        for (int n = 1; n <= 4; ++n) {
            text += n > 1 ? ", " : " ";
            // Input n is bit n - 1: an inputs value of 0x05 reads "1 on, 2 off, 3 on, 4 off".
            text += std::to_string(n) + " " + onOff((b.vehicleIo.inputs >> (n - 1)) & 1);
        }
        text += "\nPoE: PSE1 ";
        text += std::to_string(b.poe.temperature[0]) + " C, PSE2 " + std::to_string(b.poe.temperature[1]) +
                " C; powered ports";
        // Collected apart from text so that an empty result can be printed as "none". A powered
        // value of 0x81 gives " 1 8".
        std::string powered;
        for (int port = 1; port <= 8; ++port) {
            if (((b.poe.powered >> (port - 1)) & 1) == 0) continue;
            powered += ' ';
            powered += std::to_string(port);
        }
        text += powered.empty() ? " none" : powered;
        text += "; link";
        for (uint8_t link : b.poe.link) {
            // A blank, two hex digits and the terminating zero fill these four bytes exactly; a
            // longer format needs a larger buffer.
            char byte[4];
            std::snprintf(byte, sizeof byte, " %02x", link);
            text += byte;
        }
        text += "\nbattery pack: ";
        text += b.pack.present ? "present" : "absent";
        text += "; charge state " + std::to_string(b.pack.backupChargeState) + "; temperature " +
                std::to_string(b.pack.temperature) + " C; battery temperature " +
                std::to_string(b.pack.batteryTemperature) + " C";
        return text;
    }) + "\n" + pendingFaultsText(s.board);
}

// The list of `help`: each syntax in a column of its own and its help beside
// it, wrapped at kHelpWidth. A syntax too wide for the column puts its help
// on the next line, so that the help texts stay in one column.
constexpr size_t kHelpColumn = 35;
constexpr size_t kHelpWidth = 100;

// text broken at blanks into lines of at most width - indent characters, the
// lines after the first indented by indent blanks.
std::string wrapped(const std::string& text, size_t indent, size_t width) {
    // The operands are unsigned, so width must be larger than indent, or the difference wraps
    // round to a huge number and nothing is ever broken. The help list leaves 100 - 35 = 65
    // characters.
    const size_t room = width - indent;
    std::string out;
    size_t lineLength = 0;
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        // The 1 is the blank that would go before the word: with 60 characters on a line and room
        // for 65, a four-letter word still fits and a five-letter one moves down. The test for a
        // started line lets a word longer than room stand on a line of its own without an empty
        // line before it.
        if (lineLength > 0 && lineLength + 1 + word.size() > room) {
            out += '\n';
            out.append(indent, ' ');
            lineLength = 0;
        } else if (lineLength > 0) {
            out += ' ';
            ++lineLength;
        }
        out += word;
        lineLength += word.size();
    }
    return out;
}

std::string helpText(const Values& v) {
    // The COMMAND argument falls back to -1 when left out, which asks for the whole list; 0 and up
    // is an index into the table.
    if (v[0] >= 0) {
        const Command& c = commands()[static_cast<size_t>(v[0])];
        return syntaxOf(c) + "\n    " + c.help;
    }
    std::string text = "commands, one a line ('#' starts a comment):";
    std::string group;
    for (const Command& c : commands()) {
        // The heading is printed when the group differs from that of the row before, so the rows
        // of a group must stand together in the table or its heading appears again. As group is a
        // std::string, this compares the characters and not the pointers.
        if (group != c.group) {
            group = c.group;
            text += '\n';
            text += group + ":";
        }
        const std::string syntax = syntaxOf(c);
        text += "\n  ";
        text += syntax;
        // The 2 is the indent written before the syntax. The strict comparison leaves at least one
        // blank before the help: a syntax of 32 characters gets one, and one of 33 sends its help
        // to the next line. It also keeps the unsigned subtraction below from wrapping.
        if (2 + syntax.size() < kHelpColumn) {
            text.append(kHelpColumn - 2 - syntax.size(), ' ');
        } else {
            text += '\n';
            text.append(kHelpColumn, ' ');
        }
        text += wrapped(c.help, kHelpColumn, kHelpWidth);
    }
    return text;
}

}  // namespace

// Built on the first call and constant from then on, so pointers to its rows, as in ParsedLine,
// and indices into it stay valid. The handlers index values by argument position and narrow them
// without checks of their own, so they rely on the parser having enforced the ranges given in the
// row. A changed range or argument order therefore needs a look at the handler too.
const std::vector<Command>& commands() {
    static const std::vector<Command> table = {
        // --- events
        {"events", "sleep-key", {},
         "raise the sleep key (key code 0x81). The utility answers it by putting this PC to sleep.",
         [](Session& s, const Values&) {
             raiseKey(s.board, kSleepKey);
             // The explicit std::string matters: run is a plain function pointer returning
             // std::string, and a lambda whose deduced return type is const char* would not
             // convert to it. For the same reason the handlers capture nothing and reach the board
             // through the session.
             return std::string("raised the sleep key (key code 0x81)");
         }},
        {"events", "key", {number("CODE", 0, 255)},
         "raise a key event with any key code (the library passes on only 0x81, the sleep key)",
         [](Session& s, const Values& v) {
             raiseKey(s.board, static_cast<uint8_t>(v[0]));
             return "raised key code " + hex(v[0]) + (v[0] == kSleepKey ? " (the sleep key)" : "");
         }},
        {"events", "alarm", {number("BITS", 0, 255)},
         "raise a system alarm: bit 0 over voltage, 1 lower voltage, 2 over temperature, 3 lower temperature, "
         "4 fan error",
         [](Session& s, const Values& v) {
             raiseSystemAlarm(s.board, static_cast<uint8_t>(v[0]));
             return "raised system alarm " + hex(v[0]) + bitNames(v[0], kAlarmBits);
         }},
        {"events", "battery", {kByte}, "raise the board's battery event with VALUE",
         [](Session& s, const Values& v) {
             raiseBattery(s.board, static_cast<uint8_t>(v[0]));
             return "raised battery event " + hex(v[0]);
         }},
        {"events", "port-change", {kByte}, "raise a PoE port change with VALUE (the host acknowledges it)",
         [](Session& s, const Values& v) {
             raisePortChange(s.board, static_cast<uint8_t>(v[0]));
             return "raised PoE port change " + hex(v[0]);
         }},
        {"events", "pack-alarm", {number("BITS", 0, 255)},
         "raise a battery-pack alarm through the relay: bit 0 low backup battery, 1 over temperature, "
         "2 under temperature, 3 input voltage lost (an absent pack raises nothing)",
         [](Session& s, const Values& v) {
             // The result decides the report: false means that no alarm went out because the pack
             // is absent. That is no error for the console, as a handler can only return a report.
             if (!raisePackAlarm(s.board, static_cast<uint8_t>(v[0])))
                 return std::string("the battery pack is absent: no alarm raised");
             return "raised battery-pack alarm " + hex(v[0]) + bitNames(v[0], kPackAlarmBits);
         }},

        // --- what the board reports
        {"board", "ignition", {kOnOff}, "switch the ignition the board reports",
         [](Session& s, const Values& v) {
             s.board.withState([&](BoardState& b) { b.system.ignition = static_cast<uint8_t>(v[0]); });
             return "ignition " + onOff(v[0]);
         }},
        {"board", "supply", {{"VOLTS", ArgKind::Tenths, 0, 65535}},
         "set the supply voltage the board reports, in volts (12.6)",
         [](Session& s, const Values& v) {
             // The argument is already in tenths, so "12.6" arrives as 126 and is stored unscaled.
             // The upper limit of 65535 is the largest value the cast to uint16_t keeps.
             s.board.withState([&](BoardState& b) { b.system.supplyDeciVolts = static_cast<uint16_t>(v[0]); });
             return "supply voltage " + volts(static_cast<unsigned>(v[0]));
         }},
        {"board", "input", {number("N", 1, 4), kOnOff}, "set digital input N (MDI1 to MDI4)",
         [](Session& s, const Values& v) {
             // Inputs count from 1 and bits from 0, so input 3 is 0x04.
             const uint8_t bit = static_cast<uint8_t>(1u << (v[0] - 1));
             // Only the chosen bit changes: switching input 3 on turns 0x01 into 0x05, and off
             // turns it back. The new value is returned from inside the same withState call, so
             // the report shows the result of this very change.
             const uint8_t inputs = s.board.withState([&](BoardState& b) {
                 b.vehicleIo.inputs = static_cast<uint8_t>(v[1] ? b.vehicleIo.inputs | bit : b.vehicleIo.inputs & ~bit);
                 return b.vehicleIo.inputs;
             });
             return "digital input " + std::to_string(v[0]) + " " + onOff(v[1]) + " (inputs " + hex(inputs) + ")";
         }},
        {"board", "temperature",
         {word("SENSOR", {"system", "pse1", "pse2", "pack", "pack-battery"}), number("CELSIUS", -128, 127)},
         "set a temperature: the board's, a PSE's, the battery pack's or its battery's",
         [](Session& s, const Values& v) {
             // The SENSOR words, these names and the targets array below are all indexed by v[0],
             // so the three must keep the same order and length. A sensor added to the words alone
             // would index past the end of both arrays.
             static const char* const kNames[] = {"system", "PSE1", "PSE2", "battery pack", "pack battery"};
             const int8_t celsius = static_cast<int8_t>(v[1]);
             s.board.withState([&](BoardState& b) {
                 int8_t* targets[] = {&b.system.temperature, &b.poe.temperature[0], &b.poe.temperature[1],
                                      &b.pack.temperature, &b.pack.batteryTemperature};
                 *targets[v[0]] = celsius;
             });
             return std::string(kNames[v[0]]) + " temperature " + std::to_string(v[1]) + " C";
         }},
        {"board", "poe-link", {number("PORT", 1, 8), number("CODE", 0, 255)},
         "set a PoE port's link status: detection in bits 0-2 (1 short, 4 good, 6 open circuit), "
         "class in bits 4-6 (0x44: good, class 4; 0x06: nothing plugged in)",
         [](Session& s, const Values& v) {
             // The byte is stored whole, while the report takes it apart: 0x44 gives detection
             // 0x44 & 7 = 4 and class (0x44 >> 4) & 7 = 4. Bits 3 and 7 are kept in the state but
             // show only in the hex value.
             s.board.withState([&](BoardState& b) { b.poe.link[v[0] - 1] = static_cast<uint8_t>(v[1]); });
             return "PoE port " + std::to_string(v[0]) + " link status " + hex(v[1]) + " (detection " +
                    std::to_string(v[1] & 0x07) + ", class " + std::to_string((v[1] >> 4) & 0x07) + ")";
         }},
        {"board", "poe-power", {number("PORT", 1, 8), kOnOff}, "power a PoE port on or off",
         [](Session& s, const Values& v) {
             // Port 1 is bit 0 and port 8 is 0x80, the same numbering showState uses to list the
             // powered ports.
             const uint8_t bit = static_cast<uint8_t>(1u << (v[0] - 1));
             s.board.withState([&](BoardState& b) {
                 b.poe.powered = static_cast<uint8_t>(v[1] ? b.poe.powered | bit : b.poe.powered & ~bit);
             });
             return "PoE port " + std::to_string(v[0]) + " power " + onOff(v[1]);
         }},
        {"board", "pack", {word("STATE", {"absent", "present"})},
         "fit or remove the battery pack (an absent pack answers nothing: the library gives -4)",
         [](Session& s, const Values& v) {
             s.board.withState([&](BoardState& b) { b.pack.present = v[0] == 1; });
             return std::string(v[0] ? "battery pack present" : "battery pack absent");
         }},
        {"board", "pack-charge", {number("STATE", 0, 5)},
         "set the pack's charge state: 0 N/A, 1 charge finished, 2 charging, 3 discharging, 4 charge stopped, "
         "5 idle",
         [](Session& s, const Values& v) {
             s.board.withState([&](BoardState& b) { b.pack.backupChargeState = static_cast<uint8_t>(v[0]); });
             return "battery pack charge state " + std::to_string(v[0]);
         }},
        {"board", "show", {}, "print what the board reports now, and the faults pending",
         [](Session& s, const Values&) { return showState(s); }},

        // --- faults, each for the next N answers (N is 1 when left out)
        {"faults for the next N answers", "no-answer", {kCount}, "leave them unanswered (the library gives -4)",
         [](Session& s, const Values& v) { return inject(s, FaultKind::NoAnswer, 0, v[0]); }},
        {"faults for the next N answers", "bad-crc", {kCount},
         "send them with a wrong CRC byte (the library drops them: -4)",
         [](Session& s, const Values& v) { return inject(s, FaultKind::BadCrc, 0, v[0]); }},
        {"faults for the next N answers", "wrong-count", {kCount},
         "add a data byte to them (the library gives 0)",
         [](Session& s, const Values& v) { return inject(s, FaultKind::WrongCount, 0, v[0]); }},
        {"faults for the next N answers", "status", {number("BYTE", 0, 255), kCount},
         "make BYTE their only data byte: a set then returns BYTE (0 refused, 2 to 255 the MCU's own codes)",
         [](Session& s, const Values& v) {
             // Here and in delay the fault's parameter comes first, so the count is v[1]; in the
             // other fault rows it is v[0].
             return inject(s, FaultKind::Status, static_cast<int>(v[0]), v[1]);
         }},
        {"faults for the next N answers", "delay", {number("MS", 1, 60000), kCount},
         "send them MS milliseconds late (over 1000 the library has given up: -4)",
         [](Session& s, const Values& v) {
             return inject(s, FaultKind::Delay, static_cast<int>(v[0]), v[1]);
         }},
        {"faults for the next N answers", "noise", {kCount},
         "send noise bytes on the line before them (the library skips them)",
         [](Session& s, const Values& v) { return inject(s, FaultKind::Noise, 0, v[0]); }},
        {"faults for the next N answers", "clear-faults", {}, "drop the faults not used up yet",
         [](Session& s, const Values&) {
             // Read before the clearing, since afterwards there would be nothing left to report.
             const size_t pending = s.board.pendingFaults();
             s.board.clearFaults();
             return "dropped " + std::to_string(pending) + " pending faults";
         }},

        // --- pacing and the rest
        {"control", "sleep", {number("MS", 0, 3'600'000)}, "pause this script (or the console) for MS milliseconds",
         [](Session& s, const Values& v) {
             // A false result means that the pause was cut short because the simulator is
             // stopping.
             if (!s.stopper.pause(static_cast<uint32_t>(v[0]))) return std::string("pause ended: stopping");
             return "paused " + std::to_string(v[0]) + " ms";
         },
         true},
        {"control", "await", {number("N", 1, 1'000'000), optionalNumber("MS", 1, 3'600'000, 10'000)},
         "pause until the host has sent N more frames (counted on from the last await), at most MS ms",
         [](Session& s, const Values& v) {
             // Counting starts at the mark left by the last await, not at the present moment, so
             // frames that came in between the two commands count as well. With the mark at 10 and
             // N = 5 the target is 15.
             const uint64_t from = s.awaited, target = from + static_cast<uint64_t>(v[0]);
             // In slices, so that stopping the simulator ends the wait.
             for (long waited = 0; waited < v[1] && !s.stopper.stopped(); waited += 50) {
                 // The last slice is cut to what is left: 120 ms are waited as 50, 50 and 20.
                 if (s.log.waitReceived(target, static_cast<uint32_t>(std::min<long>(50, v[1] - waited)))) {
                     // The mark moves to the target and not to the number received. If 17 frames
                     // have come when 15 were wanted, the two extra ones count towards the next
                     // await.
                     s.awaited = target;
                     return std::to_string(v[0]) + " frames from the host";
                 }
             }
             // After giving up, the mark moves to what has really arrived, so the next await does
             // not wait for the missing frames as well. With the mark at 10, N = 5 and 12 frames
             // received, the report says 2 of 5.
             s.awaited = s.log.received();
             return "gave up after " + std::to_string(v[1]) + " ms: " + std::to_string(s.awaited - from) + " of " +
                    std::to_string(v[0]) + " frames from the host";
         },
         true},
        {"control", "help", {{"COMMAND", ArgKind::Command, 0, 0, {}, true, -1}}, "list the commands, or explain one",
         [](Session&, const Values& v) { return helpText(v); }},
        {"control", "quit", {}, "end the simulator (in run mode: end COMMAND, and the simulator with it)",
         [](Session& s, const Values&) {
             // The session may have no quit action set, so it is tested before the call; the
             // report is the same either way.
             if (s.quit) s.quit();
             return std::string("quitting");
         }},
    };
    return table;
}

}  // namespace korvane::sim::tool
