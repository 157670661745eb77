// korvane: the board's values and events from a shell, a script or a
// monitoring agent. See korvane(1).
#include <cstdio>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "Korvane.h"
#include "commands.h"
#include "platform.h"

using namespace korvane::tool;

namespace {

struct Subcommand {
    const char* name;
    const char* help;
    const char* args;      // how the help names the arguments ("" for none)
    const char* argsHelp;  // and what it says of them
};

constexpr Subcommand kSubcommands[] = {
    {"status", "every value the board reports, grouped by family", "", ""},
    {"get", "the values of the names given", "NAME", "value names, as `korvane list` gives them"},
    {"set", "set values", "NAME=VALUE", "a value name and its new value (a text or a number)"},
    {"list", "every value's name, meaning, unit and allowed values", "", ""},
    {"gsensor", "G-sensor registers", "ARGS", "read REG [COUNT] | write REG BYTE... | axes"},
    {"rtc", "set the board's clock from this PC's local time", "sync", "sync"},
    {"alarm", "the RTC wake-up alarm", "TIME", "HH:MM:SS (and switch it on), or off"},
    {"watch", "print the board's events as they arrive, until SIGINT or SIGTERM", "", ""},
#ifdef KORVANE_TOOL_HAVE_MQTT
    {"publish", "send the board's values and events to an MQTT broker, until SIGINT or SIGTERM", "", ""},
#endif
    {"bios", "the BIOS version of this PC", "", ""},
    {"version", "the versions of this tool, the library and the MCU", "", ""},
};

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"korvane: the vehicle computer's service MCU from the command line"};
    app.require_subcommand(1, 1);
    app.fallthrough();
    Options options;
    app.add_flag("--json", options.json, "write JSON (one object; with watch one object a line)");
    app.add_flag("--trace", options.trace, "write the library's trace of every frame on standard error (on Windows: in the console window)");
    std::vector<std::string> args;
    for (const Subcommand& s : kSubcommands) {
        CLI::App* sub = app.add_subcommand(s.name, s.help);
        if (*s.args) sub->add_option(s.args, args, s.argsHelp)->allow_extra_args();
        if (std::string(s.name) == "status")
            sub->add_flag("--openmetrics", options.openMetrics, "write the OpenMetrics text format");
#ifdef KORVANE_TOOL_HAVE_MQTT
        if (std::string(s.name) == "publish") addPublishOptions(*sub, options.publish);
#endif
        if (std::string(s.name) == "watch")
            sub->add_flag("--suspend-on-sleep-key", options.suspendOnSleepKey,
                          "suspend this PC on the sleep key (on Linux through the login manager)");
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "korvane: %s; see korvane --help\n", e.what());
        return kExitUsage;
    }
    const CLI::App* chosen = app.get_subcommands().front();
    if (options.openMetrics && options.json) {
        std::fprintf(stderr, "korvane: --openmetrics and --json exclude each other\n");
        return kExitUsage;
    }
    std::unique_ptr<Command> command;
    try {
        command = makeCommand(chosen->get_name(), args);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "korvane: %s\n", e.message.c_str());
        return kExitUsage;
    }

    Context context{options, platform::takeStandardOutput(options.trace)};
    if (context.out == nullptr) {
        std::perror("korvane: standard output");
        return kExitFailed;
    }
    int status = kExitDone;
    if (command->needsBoard()) status = connectBoard(context);
    if (status == kExitDone) status = command->run(context);
    if (command->needsBoard()) Disconnect();
    if (std::fclose(context.out) != 0 && status == kExitDone) status = kExitFailed;
    return status;
}
