#include "tool/options.h"

#include <cstdlib>

namespace korvane::sim::tool {

namespace {
constexpr unsigned long kMaxBaud = 4'000'000;

bool parseBaud(const std::string& text, uint32_t* baud) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 8) return false;
    const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
    if (value == 0 || value > kMaxBaud) return false;
    *baud = static_cast<uint32_t>(value);
    return true;
}
}  // namespace

bool parseOptions(int argc, const char* const* argv, Options* options, std::string* error) {
    *options = Options{};
    int i = 1;
    if (i < argc && std::string(argv[i]) == "run") {
        options->mode = Options::Mode::Run;
        ++i;
    }
    for (; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg == "-h" || arg == "--help") {
            options->mode = Options::Mode::Help;
            return true;
        }
        if (arg == "--quiet") {
            options->quiet = true;
            continue;
        }
        // --name VALUE or --name=VALUE
        std::string value;
        const size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        if (name != "--baud" && name != "--script" && name != "--log") {
            if (options->mode == Options::Mode::Run && arg[0] != '-') break;  // COMMAND without "--"
            *error = "unknown option " + arg;
            return false;
        }
        if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            *error = name + " needs a value";
            return false;
        }
        if (name == "--baud") {
            if (!parseBaud(value, &options->baud)) {
                *error = "--baud needs a rate from 1 to " + std::to_string(kMaxBaud) + ", not \"" + value + "\"";
                return false;
            }
        } else if (value.empty()) {
            *error = name + " needs a file name";
            return false;
        } else {
            (name == "--script" ? options->script : options->log) = value;
        }
    }
    for (; i < argc; ++i) options->command.push_back(argv[i]);
    if (options->mode == Options::Mode::Run && options->command.empty()) {
        *error = "run needs a COMMAND after --";
        return false;
    }
    if (options->mode == Options::Mode::Serve && !options->command.empty()) {
        *error = "a COMMAND is run only by \"korvane-sim run\"";
        return false;
    }
    return true;
}

std::string usage() {
    return "usage: korvane-sim [--baud N] [--script FILE] [--log FILE] [--quiet]\n"
           "       korvane-sim run [--baud N] [--script FILE] [--log FILE] [--quiet] -- COMMAND [ARGS...]\n"
           "\n"
           "The first form serves a simulated board on a pseudo-terminal, prints its path and a line\n"
           "for every frame, and takes control commands on standard input (\"help\" lists them). It runs\n"
           "until SIGINT or SIGTERM, \"quit\", or the end of input on a terminal (Ctrl-D); when standard\n"
           "input is a pipe or a file, its end only ends the commands and the board goes on serving.\n"
           "\n"
           "The second form runs COMMAND with the board as /dev/ttyS5 in a private /dev (the machine's\n"
           "/dev is not touched), and exits with COMMAND's exit status (128+N when signal N ended it).\n"
           "COMMAND keeps the standard streams; the simulator logs to standard error or --log FILE and\n"
           "is controlled by --script FILE. COMMAND starts once the script's first sleep or await is\n"
           "reached (or the script ended), so the lines before it are in place for its first request.\n"
           "\n"
           "  --baud N       pace the board's output like an 8N1 line at N baud (115200: 87 us a byte)\n"
           "  --script FILE  carry out the control commands of FILE, one a line\n"
           "  --log FILE     write the simulator's output to FILE\n"
           "  --quiet        no line per frame (command reports and errors are still written)\n";
}

}  // namespace korvane::sim::tool
