// The control commands: one table, one parser.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "board/events.h"
#include "peer.h"

namespace korvane::wine {
namespace {

using Args = std::vector<std::string>;

// A handler returns the reply after "ok" (may be empty), or sets *error.
using Handler = std::function<std::string(Peer&, const Args&, std::string* error)>;

struct Command {
    const char* name;
    const char* syntax;
    size_t minArgs;
    size_t maxArgs;  // SIZE_MAX: any number
    Handler run;
};

bool number(const std::string& text, unsigned long max, unsigned long* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(text.c_str(), &end, 0);
    if (*end != '\0' || errno != 0 || v > max || text[0] == '-') return false;
    *value = v;
    return true;
}

// Hex bytes without prefix: "F1 00 02".
bool hexBytes(const Args& args, size_t from, std::vector<uint8_t>* bytes) {
    for (size_t i = from; i < args.size(); ++i) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(args[i].c_str(), &end, 16);
        if (args[i].empty() || args[i].size() > 2 || *end != '\0') return false;
        bytes->push_back(static_cast<uint8_t>(v));
    }
    return true;
}

std::string hexText(const std::vector<uint8_t>& bytes) {
    std::string text;
    char cell[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(cell, sizeof cell, i == 0 ? "%02X" : " %02X", bytes[i]);
        text += cell;
    }
    return text;
}

sim::Board* boardOf(Peer& peer, std::string* error) {
    if (peer.board() == nullptr) *error = "no board (vanished)";
    return peer.board();
}

struct FaultName {
    const char* name;
    sim::FaultKind kind;
    bool takesValue;
};
constexpr FaultName kFaults[] = {
    {"noanswer", sim::FaultKind::NoAnswer, false}, {"badcrc", sim::FaultKind::BadCrc, false},
    {"wrongcount", sim::FaultKind::WrongCount, false}, {"status", sim::FaultKind::Status, true},
    {"delay", sim::FaultKind::Delay, true},          {"noise", sim::FaultKind::Noise, false},
};

std::string fault(Peer& peer, const Args& a, std::string* error) {
    sim::Board* board = boardOf(peer, error);
    if (!board) return {};
    for (const FaultName& f : kFaults) {
        if (a[0] != f.name) continue;
        sim::Fault fault{f.kind, 0, {}};
        unsigned long value = 0;
        if (f.kind == sim::FaultKind::Noise) {
            if (a.size() < 2 || !hexBytes(a, 1, &fault.bytes)) *error = "noise takes hex bytes";
        } else if (f.takesValue) {
            if (a.size() != 2 || !number(a[1], 60000, &value)) *error = std::string(f.name) + " takes one number";
            fault.value = static_cast<int>(value);
        } else if (a.size() != 1) {
            *error = std::string(f.name) + " takes no value";
        }
        if (!error->empty()) return {};
        board->injectFault(fault);
        return {};
    }
    *error = "unknown fault " + a[0];
    return {};
}

// Board values the tests change, all one byte.
struct Field {
    const char* name;
    void (*store)(sim::BoardState&, uint8_t);
};
constexpr Field kFields[] = {
    {"mcu", [](sim::BoardState& s, uint8_t v) { s.system.mcuVersion = v; }},
    {"hw", [](sim::BoardState& s, uint8_t v) { s.system.hwVersion = v; }},
    {"ignition", [](sim::BoardState& s, uint8_t v) { s.system.ignition = v; }},
    {"pack-present", [](sim::BoardState& s, uint8_t v) { s.pack.present = v != 0; }},
};

std::string set(Peer& peer, const Args& a, std::string* error) {
    sim::Board* board = boardOf(peer, error);
    if (!board) return {};
    unsigned long value = 0;
    if (!number(a[1], 255, &value)) {
        *error = "value must be 0 to 255";
        return {};
    }
    for (const Field& f : kFields) {
        if (a[0] != f.name) continue;
        board->withState([&](sim::BoardState& s) { f.store(s, static_cast<uint8_t>(value)); });
        return {};
    }
    *error = "unknown field " + a[0];
    return {};
}

std::string event(Peer& peer, const Args& a, std::string* error) {
    sim::Board* board = boardOf(peer, error);
    if (!board) return {};
    unsigned long value = 0, delay = 0;
    if (!number(a[1], 255, &value) || (a.size() == 3 && !number(a[2], 60000, &delay))) {
        *error = "event takes a value 0 to 255 and a delay in ms";
        return {};
    }
    const auto v = static_cast<uint8_t>(value);
    const auto d = static_cast<uint32_t>(delay);
    if (a[0] == "key") sim::raiseKey(*board, v, d);
    else if (a[0] == "alarm") sim::raiseSystemAlarm(*board, v, d);
    else if (a[0] == "battery") sim::raiseBattery(*board, v, d);
    else if (a[0] == "portchange") sim::raisePortChange(*board, v, d);
    else if (a[0] == "pack") {
        if (!sim::raisePackAlarm(*board, v, d)) *error = "the pack is absent";
    } else *error = "unknown event " + a[0];
    return {};
}

std::string raw(Peer& peer, const Args& a, std::string* error) {
    sim::Board* board = boardOf(peer, error);
    if (!board) return {};
    unsigned long delay = 0;
    std::vector<uint8_t> bytes;
    if (!number(a[0], 60000, &delay) || !hexBytes(a, 1, &bytes)) {
        *error = "raw takes a delay in ms and hex bytes";
        return {};
    }
    board->sendRaw(std::move(bytes), static_cast<uint32_t>(delay));
    return {};
}

// The settings of the board's line as the library left them.
std::string lineSettings(Peer& peer, const Args&, std::string* error) {
    sim::Board* board = boardOf(peer, error);
    if (!board) return {};
    const int fd = open(board->ptyPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios t{};
    const bool ok = fd >= 0 && tcgetattr(fd, &t) == 0;
    if (fd >= 0) close(fd);
    if (!ok) {
        *error = "cannot read the line settings";
        return {};
    }
    const speed_t speed = cfgetospeed(&t);
    std::ostringstream out;
    out << "baud=" << (speed == B115200 ? "115200" : "other") << " csize=" << ((t.c_cflag & CSIZE) == CS8 ? 8 : 0)
        << " parenb=" << ((t.c_cflag & PARENB) != 0) << " cstopb=" << ((t.c_cflag & CSTOPB) != 0)
        << " crtscts=" << ((t.c_cflag & CRTSCTS) != 0) << " icanon=" << ((t.c_lflag & ICANON) != 0)
        << " echo=" << ((t.c_lflag & ECHO) != 0) << " opost=" << ((t.c_oflag & OPOST) != 0)
        << " ixon=" << ((t.c_iflag & IXON) != 0);
    return out.str();
}

std::string linkResult(bool ok, const std::string& why, std::string* error) {
    if (!ok) *error = why;
    return {};
}

const Command kCommands[] = {
    // A new board: default state, no faults or scripted answers pending,
    // nothing received. For use while the library is not connected.
    {"reset", "", 0, 0,
     [](Peer& p, const Args&, std::string* e) -> std::string {
         std::string why;
         return linkResult(p.revive(&why), why, e);
     }},
    {"fault", "KIND [VALUE | BYTES...]", 1, SIZE_MAX, fault},
    {"set", "FIELD VALUE", 2, 2, set},
    {"event", "KIND VALUE [DELAY_MS]", 2, 3, event},
    {"raw", "DELAY_MS BYTES...", 2, SIZE_MAX, raw},
    // The next answer is replaced by these bytes, sent as they are.
    {"rawreply", "BYTES...", 1, SIZE_MAX,
     [](Peer& p, const Args& a, std::string* e) -> std::string {
         sim::Board* b = boardOf(p, e);
         std::vector<uint8_t> bytes;
         if (b && !hexBytes(a, 0, &bytes)) *e = "rawreply takes hex bytes";
         if (b && e->empty()) b->scriptRawReply(std::move(bytes));
         return {};
     }},
    {"received", "", 0, 0,
     [](Peer& p, const Args&, std::string* e) -> std::string {
         sim::Board* b = boardOf(p, e);
         return b ? hexText(b->rawReceived()) : std::string();
     }},
    {"frames", "", 0, 0,
     [](Peer& p, const Args&, std::string* e) -> std::string {
         sim::Board* b = boardOf(p, e);
         if (!b) return {};
         return std::to_string(b->received().size()) + " " + std::to_string(b->droppedFrames());
     }},
    {"acks", "", 0, 0,
     [](Peer& p, const Args&, std::string* e) -> std::string {
         sim::Board* b = boardOf(p, e);
         if (!b) return {};
         return b->withState([](sim::BoardState& s) {
             return std::to_string(s.events.acknowledgements) + " " +
                    std::to_string(s.events.unexpectedAcknowledgements);
         });
     }},
    {"clear", "", 0, 0,
     [](Peer& p, const Args&, std::string* e) -> std::string {
         if (sim::Board* b = boardOf(p, e)) b->clearReceived();
         return {};
     }},
    {"settings", "", 0, 0, lineSettings},
    // The board goes away; its line hangs up under the library.
    {"vanish", "", 0, 0,
     [](Peer& p, const Args&, std::string*) -> std::string {
         p.vanish();
         return {};
     }},
    {"unlink", "", 0, 0,
     [](Peer& p, const Args&, std::string* e) -> std::string {
         std::string why;
         return linkResult(p.unlink(&why), why, e);
     }},
    {"link", "", 0, 0,
     [](Peer& p, const Args&, std::string* e) -> std::string {
         std::string why;
         return linkResult(p.link(&why), why, e);
     }},
};

}  // namespace

std::string runCommand(Peer& peer, const std::string& line) {
    std::istringstream in(line);
    std::string name;
    in >> name;
    Args args;
    for (std::string word; in >> word;) args.push_back(word);
    if (name.empty()) return "error empty line";
    for (const Command& c : kCommands) {
        if (name != c.name) continue;
        if (args.size() < c.minArgs || args.size() > c.maxArgs)
            return "error usage: " + std::string(c.name) + (*c.syntax ? " " : "") + c.syntax;
        std::string error;
        const std::string reply = c.run(peer, args, &error);
        if (!error.empty()) return "error " + error;
        return reply.empty() ? "ok" : "ok " + reply;
    }
    return "error unknown command " + name;
}

}  // namespace korvane::wine
