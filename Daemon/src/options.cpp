/*
 * Fills Options in two steps, the environment first and the command line over it, and turns the
 * parser's outcome into what main acts on: a negative value to go on, or an exit code.
 */
#include "options.h"

#include <CLI/CLI.hpp>
#include <cstdlib>

namespace korvane::daemon {

namespace {
// The board's MCU UART is COM6, /dev/ttyS5, unless KORVANE_PORT names
// another device, as for the library.
constexpr const char* kBoardPort = "/dev/ttyS5";
constexpr unsigned kMostClients = 1000;
}  // namespace

int parseOptions(int argc, char** argv, Options* options) {
    const char* variable = std::getenv("KORVANE_PORT");
    // An empty KORVANE_PORT counts as unset. This must come before parsing, which overwrites port
    // only when --port is given.
    options->port = variable != nullptr && *variable != '\0' ? variable : kBoardPort;

    CLI::App app{
        "korvaned holds the board's serial line and lets every program use it at once through a Unix socket.",
        "korvaned"};
    app.add_option("--port", options->port, "the board's line (default: KORVANE_PORT, else /dev/ttyS5)")
        ->option_text("DEVICE");
    app.add_option("--socket", options->socket,
                   "where clients connect, unless systemd passes the socket (default: /run/korvane/board.sock)")
        ->option_text("PATH");
    app.add_option("--max-clients", options->maxClients, "clients served at once (default: 64)")
        ->option_text("N")
        ->check(CLI::Range(1u, kMostClients));
    // The range refuses an explicit 0, so 0 stays the mark of an option not given, which
    // clientsPerUser() resolves: 64 clients give 16 per user, 3 give 1.
    app.add_option("--max-clients-per-user", options->maxClientsPerUser,
                   "connections of one user at once (default: a quarter of --max-clients)")
        ->option_text("N")
        ->check(CLI::Range(1u, kMostClients));
    app.add_option("--idle-timeout", options->idleTimeoutS,
                   "close a client that neither sends nor reads for this long (default: 60)")
        ->option_text("SECONDS")
        ->check(CLI::Range(1u, 86400u));
    app.add_option("--event-ring", options->eventRing,
                   "events kept for clients that ask for those they missed (default: 65536)")
        ->option_text("N")
        ->check(CLI::Range(16u, 4194304u));
    try {
        // CLI11 throws for --help as well, with exit code 0, so help and errors both end in the
        // catch below.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // app.exit writes the help or the error; a bad command line is 2.
        return app.exit(error) == 0 ? 0 : 2;
    }
    return -1;
}

}  // namespace korvane::daemon
