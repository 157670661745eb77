/*
 * Reads the command line into an Options and holds the help text. parseOptions() takes the mode
 * from the first word, then options up to "--" or the start of COMMAND, then the remaining words
 * as they are, and last checks that mode and COMMAND fit together. On an error it returns false
 * with one line in *error, and *options may be partly filled.
 */
#include "tool/options.h"

#include <cstdlib>

namespace korvane::sim::tool {

namespace {
// Serves both the check and the error message, so the two agree.
constexpr unsigned long kMaxBaud = 4'000'000;

// Digits only, because strtoul() would also take signs and leading spaces. Eight digits at most
// keep the value below 100,000,000, so it cannot overflow: "00115200" passes as 115200, "4000001"
// is over the limit. *baud is left alone on failure.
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
    // "run" and "ctl" count only as the very first word; otherwise the mode stays as Options sets
    // it.
    if (i < argc && std::string(argv[i]) == "run") {
        options->mode = Options::Mode::Run;
        ++i;
    } else if (i < argc && std::string(argv[i]) == "ctl") {
        options->mode = Options::Mode::Ctl;
        ++i;
    }
    const bool ctl = options->mode == Options::Mode::Ctl;
    // Both take COMMAND without "--" too: it starts at the first word that is no option.
    const bool takesCommand = options->mode == Options::Mode::Run || ctl;
    for (; i < argc; ++i) {
        std::string arg = argv[i];
        // The "--" itself is dropped, and what follows belongs to COMMAND even when it starts with
        // a dash.
        if (arg == "--") {
            ++i;
            break;
        }
        // Returns at once, so later words are not checked. In "run ls -h" the loop has already
        // ended at "ls", and -h goes to ls.
        if (arg == "-h" || arg == "--help") {
            options->mode = Options::Mode::Help;
            return true;
        }
        // An empty word starts COMMAND too: arg[0] of an empty string is the zero character, not a
        // dash.
        if (takesCommand && arg[0] != '-') break;
        // With ctl this falls through to the error that ctl takes only --control. In the same way
        // --daemon outside run ends as an unknown option.
        if (arg == "--quiet" && !ctl) {
            options->quiet = true;
            continue;
        }
        if (arg == "--daemon" && options->mode == Options::Mode::Run) {
            options->daemon = true;
            continue;
        }
        // --name VALUE or --name=VALUE
        std::string value;
        // "--baud=115200" has equals = 6, so the name is "--baud" and the value "115200". Without
        // "=" the result is npos and substr() gives the whole word. Only the first "=" splits:
        // "--log=a=b" names the file "a=b". "--quiet=1" did not match above and is refused below
        // as unknown.
        const size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        const bool known = ctl ? name == "--control"
                               : name == "--baud" || name == "--script" || name == "--log" || name == "--control";
        if (!known) {
            *error = (ctl ? "ctl takes only --control, not " : "unknown option ") + arg;
            return false;
        }
        if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
        } else if (i + 1 < argc) {
            // The next word is the value whatever it looks like: "--log --quiet" logs to a file
            // named "--quiet". An option given twice keeps its last value.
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
        } else if (name == "--control") {
            options->control = value;
        } else {
            (name == "--script" ? options->script : options->log) = value;
        }
    }
    for (; i < argc; ++i) options->command.push_back(argv[i]);
    // ctl has no such check, since without a command it reads commands from standard input.
    if (options->mode == Options::Mode::Run && options->command.empty()) {
        *error = "run needs a COMMAND after --";
        return false;
    }
    // Only "--" can lead here, as in "korvane-sim -- ls"; a plain word without it was refused in
    // the loop as an unknown option.
    if (options->mode == Options::Mode::Serve && !options->command.empty()) {
        *error = "a COMMAND is run only by \"korvane-sim run\"";
        return false;
    }
    return true;
}

// Printed to standard output for --help and to standard error after a bad command line. The text
// is written by hand, so a change to the options above needs one here too. Its 87 us a byte comes
// from the 10 bits that 8N1 sends for each byte: 10 / 115200 s = 86.8 us.
std::string usage() {
    return "usage: korvane-sim [--baud N] [--script FILE] [--log FILE] [--control PATH] [--quiet]\n"
           "       korvane-sim run [--baud N] [--script FILE] [--log FILE] [--control PATH] [--quiet] [--daemon]\n"
           "                       -- COMMAND [ARGS...]\n"
           "       korvane-sim ctl [--control PATH] [CONTROL-COMMAND...]\n"
           "\n"
           "The first form serves a simulated board on a pseudo-terminal, prints its path, the line\n"
           "that points host programs at it (export KORVANE_PORT=/dev/pts/N) and a line for every\n"
           "frame, and takes control commands on standard input (\"help\" lists them). It runs until\n"
           "SIGINT, SIGTERM or SIGHUP, \"quit\", or the end of input on a terminal (Ctrl-D); when\n"
           "standard input is a pipe or a file, its end only ends the commands and the board goes on\n"
           "serving.\n"
           "\n"
           "The second form runs COMMAND with the board as /dev/ttyS5 in a private /dev (the machine's\n"
           "/dev is not touched; KORVANE_PORT is taken out of COMMAND's environment), and exits with\n"
           "COMMAND's exit status (128+N when signal N ended it). COMMAND keeps the standard streams;\n"
           "the simulator logs to standard error or --log FILE and is controlled by --script FILE and\n"
           "\"korvane-sim ctl\". COMMAND starts once the script's first sleep or await is reached (or\n"
           "the script ended), so the lines before it are in place for its first request. SIGINT,\n"
           "SIGTERM and SIGHUP sent to the simulator alone are passed on to COMMAND.\n"
           "\n"
           "A running board also takes control commands on a socket that only its user may open:\n"
           "--control PATH, else $XDG_RUNTIME_DIR/korvane-sim/PID.sock (/run/korvane-sim/PID.sock for\n"
           "root); it prints the path when it starts. The third form sends CONTROL-COMMAND to it and\n"
           "prints the board's answer; without one it reads commands line by line from standard input.\n"
           "It finds the socket itself when one board of this user runs, else give --control. Its exit\n"
           "status is 0, 1 when the board refused a command, 2 for a bad command line, 3 when no board\n"
           "could be reached.\n"
           "\n"
           "  --baud N        pace the board's output like an 8N1 line at N baud (115200: 87 us a byte)\n"
           "  --script FILE   carry out the control commands of FILE, one a line\n"
           "  --log FILE      write the simulator's output to FILE\n"
           "  --control PATH  the control socket: where the board makes it, where ctl finds it\n"
           "  --quiet         no line per frame (command reports and errors are still written)\n"
           "  --daemon        run: korvaned holds the simulated line and COMMAND reaches it through its\n"
           "                  socket, so that COMMAND may start several programs on the one board\n";
}

}  // namespace korvane::sim::tool
