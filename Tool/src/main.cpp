// korvane: the board's values and events from a shell, a script or a
// monitoring agent. See korvane(1).
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "Korvane.h"
#include "commands.h"
#include "nearest_word.h"
#include "platform.h"

using namespace korvane::tool;

namespace {

// Each row both registers a command with the parser and feeds unknownCommand, so the two know the
// same words.
struct Subcommand {
    const char* name;
    const char* help;
    const char* args;      // how the help names the arguments ("" for none)
    const char* argsHelp;  // and what it says of them
};

// The unknown-command line lists the commands in this order. main compares the names "status",
// "publish" and "watch" again to add their own options, so a rename here needs the same change
// there.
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

// The command word is the first argument that is no option (the options
// before it take no value). Empty when it is a command, or there is none;
// else one line naming it, the nearest command and all of them.
std::string unknownCommand(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        // With `korvane --json stauts` this skips --json and judges stauts; nothing after the
        // command word is looked at.
        if (word.empty() || word[0] == '-') continue;
        std::string all;
        std::vector<std::string> names;
        for (const Subcommand& s : kSubcommands) {
            if (word == s.name) return "";
            all += (all.empty() ? "" : ", ") + std::string(s.name);
            names.emplace_back(s.name);
        }
        const std::string nearest = nearestWord(word, names);
        std::string text = "unknown command '" + word + "'";
        if (!nearest.empty()) text += "; did you mean '" + nearest + "'?";
        return text + " (commands: " + all + ")";
    }
    return "";
}

// The options every command takes, shown in each command's help too.
void addGlobalOptions(CLI::App* app, Options& options) {
    // The app and each subcommand bind these flags to the same fields, so `korvane --json status`
    // and `korvane status --json` do the same.
    app->add_flag("--json", options.json, "write JSON (one object; with watch one object a line)");
    app->add_flag("--trace", options.trace,
                  "write the library's trace of every frame on standard error (on Windows: in the console window)");
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"korvane: the vehicle computer's service MCU from the command line"};
    // Exactly one command, so front() below has an element to return.
    app.require_subcommand(1, 1);
    // Subcommands inherit this when they are added, so it must come before the loop; an option a
    // subcommand does not know is then tried on the app.
    app.fallthrough();
    Options options;
    app.set_version_flag("--version", std::string("korvane ") + KORVANE_TOOL_VERSION);
    addGlobalOptions(&app, options);
    // Every command's positional arguments go here; only the chosen one fills it.
    std::vector<std::string> args;
    for (const Subcommand& s : kSubcommands) {
        CLI::App* sub = app.add_subcommand(s.name, s.help);
        addGlobalOptions(sub, options);
        // An empty args text means no positional; otherwise a missing argument is a parse error.
        if (*s.args) sub->add_option(s.args, args, s.argsHelp)->allow_extra_args()->required();
        if (std::string(s.name) == "status") {
            sub->add_flag("--openmetrics", options.openMetrics, "write the OpenMetrics 1.0 text format");
            sub->add_flag("--prometheus", options.prometheus,
                          "write the Prometheus text format (what node_exporter's textfile collector reads)");
            sub->add_option("--textfile", options.textfile,
                            "replace PATH in one step with the Prometheus text format, korvane_up 0 when the "
                            "board cannot be reached")
                ->type_name("PATH");
        }
#ifdef KORVANE_TOOL_HAVE_MQTT
        if (std::string(s.name) == "publish") addPublishOptions(*sub, options.publish);
#endif
        if (std::string(s.name) == "watch") {
            sub->add_flag("--suspend-on-sleep-key", options.suspendOnSleepKey,
                          "suspend this PC on the sleep key (on Linux through the login manager)");
            sub->add_option("--check-interval", options.checkSeconds,
                            "ask the board this often whether it still answers; after two asks unanswered in a "
                            "row watch says the board is lost, asks every second and says when it is back")
                ->type_name("SECONDS")
                ->check(CLI::Range(1, 3600))
                ->default_val(10);
        }
    }
    // Ahead of the parse, so that a mistyped command gets this line and its suggestion instead of
    // the parser's error, even with --help beside it.
    if (const std::string unknown = unknownCommand(argc, argv); !unknown.empty()) {
        std::fprintf(stderr, "korvane: %s\n", unknown.c_str());
        return kExitUsage;
    }
    try {
        // The help and version requests derive from ParseError too, so their handlers come first;
        // otherwise --help would end as a usage error.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "korvane: %s; see korvane --help\n", e.what());
        return kExitUsage;
    }
    const CLI::App* chosen = app.get_subcommands().front();
    // Counts the formats asked for. --textfile implies the Prometheus format, so --prometheus with
    // --textfile counts 1 and passes, while --json with --textfile counts 2 and is refused.
    const int formats = options.json + options.openMetrics + (options.prometheus || !options.textfile.empty());
    if (formats > 1) {
        std::fprintf(stderr, "korvane: give one of --json, --openmetrics and --prometheus (or --textfile)\n");
        return kExitUsage;
    }
    std::unique_ptr<Command> command;
    try {
        // Built before standard output is moved and the board connected, so a UsageError ends the
        // run with neither touched.
        command = makeCommand(chosen->get_name(), args);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "korvane: %s\n", e.message.c_str());
        return kExitUsage;
    }

    // Must follow the parse: it needs the value of --trace, and help and version texts still go to
    // the ordinary standard output.
    Context context{options, platform::takeStandardOutput(options.trace)};
    if (context.out == nullptr) {
        std::perror("korvane: standard output");
        return kExitFailed;
    }
    int status = kExitDone;
    // A command that needs no board keeps kExitDone and runs at once; a failed connection skips
    // run, but Disconnect is still called.
    if (command->needsBoard()) status = connectBoard(context);
    if (status == kExitDone) status = command->run(context);
    if (command->needsBoard()) Disconnect();
    // A full disk or a closed pipe: the output is not all there.
    const bool written = !std::ferror(context.out);
    // The error flag is read before fclose, which ends the stream's life. fclose also flushes, so
    // a write failure may first show here.
    if (std::fclose(context.out) != 0 || !written) {
        std::perror("korvane: standard output");
        // An earlier failure keeps its own exit status.
        if (status == kExitDone) status = kExitFailed;
    }
    return status;
}
