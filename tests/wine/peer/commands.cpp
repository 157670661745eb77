// The control commands. What steers the board (events, what it reports,
// faults) is the simulator's own table (tool/command_line.h), the same as
// korvane-sim's console and scripts take; beside it, one table of what only
// this harness needs: a fresh board, raw bytes on its line, what crossed the
// line, the line's settings, and the line going away.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "peer.h"
#include "tool/command_line.h"
#include "tool/frame_log.h"
#include "tool/output.h"
#include "tool/session.h"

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

// A line of the simulator's table, run on the board as its console would:
// "ok <what it did>" or "error <why>", on one line.
std::string boardCommand(Peer& peer, const std::string& line) {
    sim::Board* board = peer.board();
    if (board == nullptr) return "error no board (vanished)";
    std::string report;
    sim::tool::Output out([&](const std::string& text) { report += text; });
    sim::tool::FrameLog log(out, true);  // not attached: the peer logs no frames
    sim::tool::Stopper stopper;
    sim::tool::Session session{*board, log, stopper, nullptr};
    sim::tool::execute(session, out, line);
    while (!report.empty() && report.back() == '\n') report.pop_back();
    for (char& c : report) {
        if (c == '\n') c = ' ';
    }
    for (const char* outcome : {"ok", "error"}) {
        const std::string prefix = std::string(outcome) + ": ";
        if (report.rfind(prefix, 0) == 0) return std::string(outcome) + " " + report.substr(prefix.size());
    }
    return report.empty() ? "ok" : "error " + report;
}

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
    return boardCommand(peer, line);
}

}  // namespace korvane::wine
