// korvane run as a user runs it, against the simulated board on a
// pseudo-terminal of its own (through KORVANE_PORT).
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/child_process.h"

namespace korvane::tool::testing {
namespace {

using nlohmann::json;

// A test of a child's output: it holds what.
std::function<bool(const std::string&)> containing(const std::string& what) {
    return [what](const std::string& text) { return text.find(what) != std::string::npos; };
}

long lineCount(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

class ToolTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(board.ok()) << board.log(); }

    ToolRun tool(const std::vector<std::string>& args) { return runTool(args, board.pty()); }

    // The frames the board received while fn ran. The board prints each
    // frame as it takes it, but the test reads the board's output as it
    // comes: the report of a console command, printed after them, shows that
    // every frame line before it has been read (the program's last frames
    // may otherwise show up during the next one).
    template <typename Fn>
    std::vector<std::string> framesDuring(Fn fn) {
        board.command("sleep 0");
        const size_t before = board.received().size();
        fn();
        board.command("sleep 0");
        const std::vector<std::string> all = board.received();
        return {all.begin() + static_cast<long>(before), all.end()};
    }

    ServedBoard board;
};

// --- Commands and what they print -----------------------------------------

struct CommandCase {
    std::vector<std::string> args;
    int status;
    std::string out;  // exactly what standard output holds
    std::string err;  // a part of standard error ("" for: it is empty)
};

// Run in this order against one board: later cases see what earlier ones set.
const CommandCase kCommandCases[] = {
    {{"get", "wwan2", "gps"}, 0, "wwan2  on\ngps    on\n", ""},
    {{"get", "supply.voltage", "input.frequency", "system.temperature"}, 0,
     "supply.voltage      12.6 V\ninput.frequency     500 Hz\nsystem.temperature  38 °C\n", ""},
    {{"get", "poe.port2.link", "poe.port3.link", "sim.wwan2"}, 0,
     "poe.port2.link  Good, Class 4 (0x44)\npoe.port3.link  Open Circuit, Unknow (0x06)\n"
     "sim.wwan2       SIM Card 2\n",
     ""},
    {{"get", "delay.off", "delay.on", "startup-shutdown"}, 0,
     "delay.off         5 Mins\ndelay.on          30 sec\nstartup-shutdown  11.5V 10.5V / 23.0V 21.0V\n", ""},
    {{"get", "pack.charge", "pack.hw.version", "pack.threshold.low"}, 0,
     "pack.charge         Charge Now.\npack.hw.version     B\npack.threshold.low  10.5 V\n", ""},
    // Values by their texts, by their numbers, several groups at once.
    {{"set", "wwan2=off", "gps=0", "watchdog.timeout=90", "delay.on=5 mins"}, 0,
     "wwan1             on\nwwan1.wakeup      off\nwwan2             off\ngps               off\n"
     "watchdog          off\n"
     "watchdog.timeout  90 s\ndelay.off         5 Mins\ndelay.on          5 Mins\ndelay.off.enable  on\n"
     "delay.on.enable   off\n",
     ""},
    {{"get", "wwan2", "gps", "watchdog.timeout"}, 0,
     "wwan2             off\ngps               off\nwatchdog.timeout  90 s\n", ""},
    {{"set", "sim.wwan2=SIM Card 3", "mdo2=high", "led4=enable"}, 0,
     "sim.wwan2  SIM Card 3\nmdo1       low\nmdo2       high\nmdo3       low\nmdo4       low\n"
     "led1       off\nled2       off\nled3       off\nled4       on\n",
     ""},
    {{"alarm", "07:15:00"}, 0, "alarm.time  07:15:00\nrtc.alarm   on\n", ""},
    {{"alarm", "off"}, 0, "rtc.alarm  off\n", ""},
    {{"gsensor", "read", "0"}, 0, "0x00  0xE5\n", ""},
    {{"gsensor", "write", "0x2D", "10", "0x0b"}, 0, "written: 2 byte(s) from register 0x2D\n", ""},
    {{"gsensor", "read", "45", "2"}, 0, "0x2D  0x0A\n0x2E  0x0B\n", ""},
    // Numbers are decimal (a leading 0 is no octal) or hexadecimal after 0x.
    {{"gsensor", "read", "045", "0x2"}, 0, "0x2D  0x0A\n0x2E  0x0B\n", ""},
    {{"set", "watchdog.timeout=0x5A"}, 0, "watchdog          off\nwatchdog.timeout  90 s\n", ""},
    {{"set", "watchdog.timeout=090"}, 0, "watchdog          off\nwatchdog.timeout  90 s\n", ""},
    {{"--version"}, 0, "korvane 1.0.0\n", ""},
    {{"version"}, 0, "tool     1.0.0\nlibrary  1.0\nmcu      7\n", ""},
    // Usage errors: one line naming what is allowed, status 2.
    {{"get", "wwan3"}, 2, "",
     "korvane: no value is called 'wwan3' (did you mean 'wwan1'?); `korvane list` names them\n"},
    // The nearest name, letter case aside; for a set, of the names a set takes.
    {{"get", "poe.prot1.power"}, 2, "", "no value is called 'poe.prot1.power' (did you mean 'poe.port1.power'?)"},
    {{"get", "GPS"}, 2, "", "no value is called 'GPS' (did you mean 'gps'?)"},
    {{"set", "mdi=high"}, 2, "", "no value is called 'mdi' (did you mean 'mdo1'?)"},
    {{"get", "xyzzy"}, 2, "", "korvane: no value is called 'xyzzy'; `korvane list` names them\n"},
    {{"set", "wwan2=maybe"}, 2, "", "korvane: 'wwan2=maybe' is not allowed: wwan2 takes \"off\" (0), \"on\" (1)\n"},
    {{"set", "watchdog.timeout=2"}, 2, "",
     "korvane: 'watchdog.timeout=2' is not allowed: watchdog.timeout takes 3 to 255 s\n"},
    {{"set", "pack.delay=240 Mins"}, 2, "", "pack.delay takes \"5 Mins\" (0)"},
    {{"set", "mdi1=high"}, 2, "", "korvane: mdi1 is reported by the board, not set\n"},
    {{"set", "gps"}, 2, "", "korvane: 'gps' is not NAME=VALUE\n"},
    {{"alarm", "7:15"}, 2, "", "alarm.time takes HH:MM:SS"},
    {{"alarm", " 7:15:00"}, 2, "", "alarm.time takes HH:MM:SS"},
    {{"alarm", "+7:15:00"}, 2, "", "alarm.time takes HH:MM:SS"},
    {{"alarm", "07:15:0x"}, 2, "", "alarm.time takes HH:MM:SS"},
    {{"set", "watchdog.timeout= 90"}, 2, "", "watchdog.timeout takes 3 to 255 s"},
    {{"set", "watchdog.timeout=+90"}, 2, "", "watchdog.timeout takes 3 to 255 s"},
    {{"gsensor", "read", "0x"}, 2, "", "register '0x' is not allowed"},
    {{"gsensor", "read", "58"}, 2, "",
     "korvane: register '58' is not allowed: 0 to 57 (decimal, or hexadecimal with 0x)\n"},
    {{"gsensor", "write", "0", "1"}, 2, "", "register '0' is not allowed: 1 to 57"},
    {{"gsensor", "write", "45", "256"}, 2, "", "byte '256' is not allowed: 0 to 255"},
    {{"gsensor", "spin"}, 2, "", "usage: korvane gsensor read REG [COUNT] | write REG BYTE... | axes"},
    {{"rtc", "now"}, 2, "", "usage: korvane rtc sync"},
    {{"status", "extra"}, 2, "", "korvane: The following argument was not expected: extra"},
    {{"frobnicate"}, 2, "",
     "korvane: unknown command 'frobnicate' (commands: status, get, set, list, gsensor, rtc, alarm, watch, publish, "
     "bios, version)\n"},
    {{"--json", "stauts"}, 2, "", "korvane: unknown command 'stauts'; did you mean 'status'? (commands: "},
    {{"get"}, 2, "", "korvane: NAME is required"},
    {{}, 2, "", "korvane: "},
};

TEST_F(ToolTest, CommandsPrintTheirValuesAndUsageErrorsSendNothing) {
    for (const CommandCase& c : kCommandCases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        ToolRun run;
        const std::vector<std::string> frames = framesDuring([&] { run = tool(c.args); });
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, c.out);
        if (c.err.empty()) {
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        }
        if (c.status == 2) {
            EXPECT_TRUE(frames.empty()) << frames.size() << " frames sent, the first " << frames[0];
            EXPECT_EQ(lineCount(run.err), 1) << run.err;
        }
    }
}

// Each command's help shows the options every command takes and what it requires.
TEST(ToolHelp, EveryCommandsHelpShowsTheCommonOptionsAndWhatIsRequired) {
    for (const char* command : {"status", "get", "set", "list", "gsensor", "rtc", "alarm", "watch", "bios", "version"}) {
        SCOPED_TRACE(command);
        const ToolRun run = runTool({command, "--help"}, "/nonexistent");
        EXPECT_EQ(run.status, 0);
        for (const char* option : {"--json", "--trace", "--help"}) EXPECT_NE(run.out.find(option), std::string::npos);
        const bool takesArguments = std::string("get set gsensor rtc alarm").find(command) != std::string::npos;
        EXPECT_EQ(run.out.find("REQUIRED") != std::string::npos, takesArguments) << run.out;
    }
}

// Output that cannot be written is a failure that says so.
TEST(ToolOutput, AFullStandardOutputGivesAMessageAndStatusOne) {
    Child run({"/bin/sh", "-c", "exec \"$0\" list >/dev/full", toolPath()});
    run.closeInput();
    EXPECT_EQ(run.wait(), 1);
    EXPECT_EQ(run.err(), "korvane: standard output: No space left on device\n");
}

TEST_F(ToolTest, ListNamesEveryValueWithItsMeaningAndWhatASetTakes) {
    const ToolRun run = tool({"list", "--json"});
    ASSERT_EQ(run.status, 0);
    const json byName = json::parse(run.out);
    EXPECT_EQ(byName["watchdog.timeout"]["allowed"], "3 to 255 s");
    EXPECT_EQ(byName["watchdog.timeout"]["range"], (json{{"min", 3}, {"max", 255}}));
    EXPECT_EQ(byName["watchdog.timeout"]["unit"], "s");
    EXPECT_EQ(byName["alarm.time"]["format"], "HH:MM:SS");
    EXPECT_EQ(byName["sim.wwan2"]["choices"],
              (json{{{"value", 0}, {"text", "SIM Card 2"}}, {{"value", 1}, {"text", "SIM Card 3"}}}));
    EXPECT_EQ(byName["pack.delay"]["choices"].size(), 6u);  // a set takes six of its seven
    EXPECT_EQ(byName["pack.charge"]["choices"].size(), 6u);
    EXPECT_EQ(byName["pack.delay"]["allowed"],
              "\"5 Mins\" (0), \"10 Mins\" (1), \"15 Mins\" (2), \"20 Mins\" (3), \"30 Mins\" (4), \"45 Mins\" (5)");
    EXPECT_EQ(byName["supply.voltage"]["unit"], "V");
    EXPECT_FALSE(byName["mdi1"]["settable"]);
    // Every name reads back: get takes them all.
    std::vector<std::string> args{"get"};
    for (const auto& [name, entry] : byName.items()) args.push_back(name);
    EXPECT_EQ(tool(args).status, 0);
}

// --- status --json, field by field ----------------------------------------

TEST_F(ToolTest, StatusJsonReportsWhatTheBoardWasToldToReport) {
    for (const char* line : {"ignition off", "supply 24.5", "temperature system -5", "input 2 on", "input 1 off",
                             "poe-link 3 0x44", "poe-power 3 on", "poe-power 1 off", "temperature pse1 51",
                             "temperature pack-battery 30", "pack-charge 4"}) {
        board.command(line);
    }
    const ToolRun run = tool({"status", "--json"});
    ASSERT_EQ(run.status, 0) << run.err;
    const json status = json::parse(run.out);
    const json& v = status["values"];
    const std::map<std::string, json> expected = {
        {"mcu.version", 7},         {"hw.version", 2},        {"dtp.version", 1},
        {"bl.version", 3},          {"ignition", 0},          {"supply.voltage", 24.5},
        {"input.frequency", 500},   {"system.temperature", -5}, {"mdi1", 0},
        {"mdi2", 1},                {"mdi3", 1},              {"mdi4", 0},
        {"poe.port3.link", 0x44},   {"poe.port1.power", 0},   {"poe.port3.power", 1},
        {"poe.pse1.temperature", 51}, {"poe.pse2.temperature", 47}, {"pack.battery.temperature", 30},
        {"pack.charge", 4},         {"wwan1", 1},             {"wwan1.wakeup", 0},
        {"watchdog.timeout", 60},   {"alarm.time", "06:30:00"}, {"gsensor.z", v["gsensor.z"]},
        {"pack.supply.voltage", 12.45}, {"pack.threshold.high", 14.6}, {"pack.battery.current", 1500},
    };
    for (const auto& [name, value] : expected) {
        SCOPED_TRACE(name);
        EXPECT_EQ(v[name], value);
    }
    EXPECT_NEAR(v["gsensor.z"].get<int>(), 256, 2);
    EXPECT_EQ(status["texts"]["pack.charge"], "Charge Stop.");
    EXPECT_EQ(status["texts"]["poe.port3.link"], "Good, Class 4 (0x44)");
    EXPECT_EQ(status["battery_pack"], true);
    // Every field of every group is there, as a value or as a failure.
    const json list = json::parse(tool({"list", "--json"}).out);
    for (const auto& [name, entry] : list.items()) EXPECT_TRUE(v.contains(name)) << name;
    // Without an SMBIOS table here, the BIOS version fails with a code of its own.
    for (const auto& [name, failure] : status["failed"].items()) {
        EXPECT_EQ(name, "bios.version");
        EXPECT_EQ(failure["code"], -100);
        EXPECT_EQ(failure["name"], "BIOS_VERSION_UNAVAILABLE");
    }
}

// Every command's --json has one shape: values and texts by name, failures
// by name with code, name and sentence; text shows the digits JSON gives.
TEST_F(ToolTest, EveryCommandsJsonHasOneShape) {
    struct Case {
        std::vector<std::string> args;
        json values;  // what "values" holds, null: not looked at
        std::vector<std::string> failed;
    };
    const Case cases[] = {
        {{"get", "pack.supply.voltage", "gps"}, {{"pack.supply.voltage", 12.45}, {"gps", 1}}, {}},
        {{"gsensor", "read", "0x2D", "2"}, {{"0x2D", 0}, {"0x2E", 0}}, {}},
        {{"gsensor", "write", "0x2D", "10", "11"}, {{"0x2D", 10}, {"0x2E", 11}}, {}},
        {{"rtc", "sync"}, nullptr, {}},
        {{"bios"}, json::object(), {"bios.version"}},
        {{"version"}, {{"tool", "1.0.0"}, {"library", "1.0"}, {"mcu", 7}}, {}},
        {{"alarm", "off"}, {{"rtc.alarm", 0}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> args = c.args;
        args.push_back("--json");
        const json out = json::parse(tool(args).out);
        EXPECT_EQ(out.size(), 3u) << out;
        EXPECT_TRUE(out["texts"].is_object()) << out;
        if (!c.values.is_null()) {
            EXPECT_EQ(out["values"], c.values);
        }
        EXPECT_EQ(out["failed"].size(), c.failed.size()) << out;
        for (const std::string& name : c.failed) {
            const json& f = out["failed"][name];
            EXPECT_TRUE(f["code"].is_number() && f["name"].is_string() && f["message"].is_string()) << f;
        }
    }
    EXPECT_EQ(tool({"get", "pack.supply.voltage"}).out, "pack.supply.voltage  12.45 V\n");
    board.command("no-answer 2");
    const json failed = json::parse(tool({"gsensor", "read", "0", "2", "--json"}).out)["failed"];
    EXPECT_EQ(failed["0x01"]["code"], -4);
    EXPECT_EQ(failed["0x00"]["name"], "KORVANE_NO_ANSWER");
}

TEST_F(ToolTest, AQueryThatFailsShowsWhyInItsPlaceAndTheRestIsShown) {
    board.command("no-answer 2");  // the first request and its second try: the MCU version
    const ToolRun run = tool({"status"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.out.find("  mcu.version               ? no answer from the MCU within 1000 ms (-4)\n"),
              std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  hw.version                2\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("  pack.charge               Charge Now.\n"), std::string::npos) << run.out;

    board.command("no-answer 2");
    const json status = json::parse(tool({"status", "--json"}).out);
    EXPECT_EQ(status["failed"]["mcu.version"],
              (json{{"code", -4},
                    {"name", "KORVANE_NO_ANSWER"},
                    {"message", "no answer from the MCU within 1000 ms"}}));
    EXPECT_FALSE(status["values"].contains("mcu.version"));
    EXPECT_EQ(status["values"]["hw.version"], 2);
}

// Without a pack, one unanswered probe stands for the whole family: no
// 2000 ms wait per value, and no failure of the board's status.
TEST_F(ToolTest, WithoutABatteryPackStatusSaysNoneAnswers) {
    board.command("pack absent");
    ToolRun run;
    const std::vector<std::string> frames = framesDuring([&] { run = tool({"status"}); });
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("battery pack\n  none answers: no answer from the battery pack within 2000 ms "
                           "(is one fitted?) (-4)\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find("pack.charge"), std::string::npos);
    // The probe and its second try.
    const auto relayed = [](const std::string& frame) { return frame.find("dev 80") == 0; };
    EXPECT_EQ(std::count_if(frames.begin(), frames.end(), relayed), 2);

    const ToolRun get = tool({"get", "pack.charge"});
    EXPECT_EQ(get.status, 1);
    EXPECT_EQ(get.out, "pack.charge  ? no answer from the battery pack within 2000 ms (is one fitted?) (-4)\n");
}

// The answer of a request that gave up is taken by the next request of the
// same item: port 2's consumption would read port 1's. After a -4 the item is
// read again, and the second read's own late answer is let pass.
TEST_F(ToolTest, AfterNoAnswerTheItemIsReadAgainAndALateAnswerGoesToNoOtherPort) {
    const std::string ports =
        "poe.port1.consumption  8\npoe.port2.consumption  6\npoe.port3.consumption  0\npoe.port4.consumption  10\n";
    // A lost answer; a late one; late ones for three ports in a row.
    for (const char* fault : {"no-answer 1", "delay 1050 2", "delay 1050 5"}) {
        SCOPED_TRACE(fault);
        board.command(fault);
        ToolRun run;
        const std::vector<std::string> frames = framesDuring([&] {
            run = tool({"get", "poe.port1.consumption", "poe.port2.consumption", "poe.port3.consumption",
                        "poe.port4.consumption"});
        });
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, ports);
        EXPECT_EQ(std::count(frames.begin(), frames.end(), "dev 0b cmd 02 addr 0c data 01"), 2);
        board.command("clear-faults");
    }
}

// --- set: read, write with the other fields unchanged, read back ------------

TEST_F(ToolTest, ASingleFieldSetSendsTheReadTheWriteAndTheReadBack) {
    struct Case {
        std::string assignment;
        std::vector<std::string> frames;
    };
    const Case cases[] = {
        // WWAN 0x0A (both modules on): the wake-up bit joins them.
        {"wwan1.wakeup=on",
         {"dev 00 cmd 02 addr 15 data", "dev 00 cmd 03 addr 15 data 0b", "dev 00 cmd 02 addr 15 data"}},
        // Delay option 0x4A: power-on index 1 becomes 3; the set takes its
        // arguments in another order than the get gives them.
        {"delay.on=3", {"dev 00 cmd 02 addr 11 data", "dev 00 cmd 03 addr 11 data 5a", "dev 00 cmd 02 addr 11 data"}},
        // The watchdog is read at 0x1C and its timeout set at 0x1D alone.
        {"watchdog.timeout=120",
         {"dev 00 cmd 02 addr 1c data", "dev 00 cmd 03 addr 1d data 78", "dev 00 cmd 02 addr 1c data"}},
        // A value read is written back unchanged.
        {"wifi2.power=on",
         {"dev 00 cmd 02 addr 16 data", "dev 00 cmd 03 addr 16 data 1b", "dev 00 cmd 02 addr 16 data"}},
        // Through the relay: the pack's second output is bit 1.
        {"pack.mdo2=high",
         {"dev 80 cmd 06 addr 01 data 08 00 f1 00 02 21 66 f2", "dev 80 cmd 06 addr 01 data 09 00 f1 00 03 21 02 70 f2",
          "dev 80 cmd 06 addr 01 data 08 00 f1 00 02 21 66 f2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.assignment);
        ToolRun run;
        EXPECT_EQ(framesDuring([&] { run = tool({"set", c.assignment}); }), c.frames);
        EXPECT_EQ(run.status, 0) << run.out << run.err;
    }
}

// A refusal the read-back confirms: the board's answer to the set (the
// second answer) is its status byte, and the read-back (the third) shows
// the old value.
TEST_F(ToolTest, ARefusedSetPrintsTheStatusByteAndWhatTheBoardHolds) {
    struct Case {
        std::string fault;
        std::string text;
        int code;
    };
    const Case cases[] = {
        {"status 5 1", "the board refused the setting with status byte 5 (5); the board holds on", 5},
        {"status 0 1",
         "the board refused the setting with status byte 0, or its answer had the wrong length (0); the board holds on",
         0},
    };
    for (const bool asJson : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.fault);
            for (const std::string& fault : {std::string("delay 1 1"), c.fault, std::string("status 1 1")}) {
                board.command(fault);
            }
            const ToolRun run = tool(asJson ? std::vector<std::string>{"set", "bluetooth=off", "--json"}
                                          : std::vector<std::string>{"set", "bluetooth=off"});
            EXPECT_EQ(run.status, 1);
            if (asJson) {
                const nlohmann::json failed = nlohmann::json::parse(run.out)["failed"]["bluetooth"];
                EXPECT_EQ(failed["code"], c.code);
                EXPECT_EQ(failed["message"], "not set: " + c.text);
            } else {
                EXPECT_EQ(run.out, "bluetooth  ? not set: " + c.text + "\n");
            }
        }
    }
    // No answer to the read before the set (nor to its second try): nothing is sent.
    board.command("no-answer 2");
    ToolRun run;
    const std::vector<std::string> frames = framesDuring([&] { run = tool({"set", "bluetooth=off"}); });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "bluetooth  ? not set: reading it first failed: no answer from the MCU within 1000 ms (-4)\n");
    EXPECT_EQ(frames.size(), 2u);
}

// The read-back decides what took: a write whose answer was lost, or of
// the watchdog's two writes one whose answer says refused, while the board
// holds the new values, is done and says so on standard error.
TEST_F(ToolTest, ASetWhoseReadBackShowsTheNewValueIsDone) {
    struct Case {
        std::vector<std::string> faults;  // one answer each, in order
        std::vector<std::string> args;
        std::string out;
        std::string err;
    };
    const std::string lost = "the set answered \"no answer from the MCU within 1000 ms (-4)\", but the board "
                             "reads back the new value\n";
    const std::string refused = "the set answered \"the board refused the setting with status byte 5 (5)\", but "
                                "the board reads back the new value\n";
    const Case cases[] = {
        {{"delay 1 1", "no-answer 1"}, {"set", "bluetooth=off"}, "bluetooth  off\n", "korvane: bluetooth: " + lost},
        {{"delay 1 2", "status 5 1"}, {"set", "watchdog=on", "watchdog.timeout=200"},
         "watchdog          on\nwatchdog.timeout  200 s\n",
         "korvane: watchdog: " + refused + "korvane: watchdog.timeout: " + refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[1]);
        for (const std::string& fault : c.faults) board.command(fault);
        const ToolRun run = tool(c.args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
}

// --- OpenMetrics ---------------------------------------------------------------

// Parses the text with the OpenMetrics parser of the Prometheus client and
// prints every sample as "name{labels} value", sorted.
const char* const kParse = R"(
import sys
from prometheus_client.openmetrics.parser import text_string_to_metric_families
for family in text_string_to_metric_families(open(sys.argv[1]).read()):
    for s in family.samples:
        labels = ",".join('%s="%s"' % kv for kv in sorted(s.labels.items()))
        print("%s{%s} %s" % (s.name, labels, s.value))
)";

std::string parsedMetrics(const std::string& text, int* status) {
    char path[] = "/tmp/korvane-metrics-XXXXXX";
    const int fd = mkstemp(path);
    std::ofstream(path) << text;
    close(fd);
    Child parser({"/usr/bin/python3", "-c", kParse, path});
    parser.closeInput();
    *status = parser.wait().value_or(-1);
    unlink(path);
    return parser.out() + parser.err();
}

TEST_F(ToolTest, StatusOpenMetricsIsAcceptedByAParserOfTheFormat) {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
    board.command("poe-link 3 0x44");
    const ToolRun run = tool({"status", "--openmetrics"});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_GE(run.out.size(), 6u);
    EXPECT_EQ(run.out.substr(run.out.size() - 6), "# EOF\n");
    int status = -1;
    const std::string samples = parsedMetrics(run.out, &status);
    ASSERT_EQ(status, 0) << samples;
    for (const char* sample : {"korvane_up{} 1\n",
                               "korvane_query_success{group=\"wwan\"} 1\n",
                               "korvane_battery_pack_present{} 1\n",
                               "korvane_supply_voltage_volts{} 12.6\n",
                               "korvane_wwan_enabled{module=\"2\"} 1\n",
                               "korvane_poe_port_link_status{port=\"3\"} 68\n",
                               "korvane_poe_port_consumption{port=\"4\"} 10\n",
                               "korvane_rtc_alarm_time_seconds{} 23400\n",
                               "korvane_pse_temperature_celsius{pse=\"2\"} 47\n",
                               "korvane_pack_threshold_low_volts{} 10.5\n",
                               "korvane_pack_charge_state{korvane_pack_charge_state=\"Charge Now.\"} 1\n",
                               "korvane_pack_charge_state{korvane_pack_charge_state=\"Idle.\"} 0\n",
                               "korvane_pack_version_info{bl=\"3\",dtp=\"2\",hw=\"B\",mcu=\"7\"} 1\n"}) {
        EXPECT_NE(samples.find(sample), std::string::npos) << sample << "in\n" << samples;
    }
    EXPECT_NE(samples.find("korvane_gsensor_counts{axis=\"z\"} "), std::string::npos);

    // A failed group: its success gauge 0, its values left out.
    board.command("no-answer 2");
    const std::string failed = parsedMetrics(tool({"status", "--openmetrics"}).out, &status);
    ASSERT_EQ(status, 0) << failed;
    EXPECT_NE(failed.find("korvane_query_success{group=\"mcu_version\"} 0\n"), std::string::npos) << failed;
    EXPECT_NE(failed.find("korvane_version_info{bl=\"3\",dtp=\"1\",hw=\"2\",pse_firmware_first="), std::string::npos)
        << failed;
}

// --- watch ---------------------------------------------------------------------

TEST_F(ToolTest, WatchJsonPrintsTheRaisedEventsInOrderAndEndsOnSigterm) {
    Child watch({toolPath(), "watch", "--json"}, {{"KORVANE_PORT", board.pty()}});
    ASSERT_TRUE(watch.waitForErr(containing("watching")))
        << watch.err();
    // Each event is raised once the one before it is printed (the key 0x80
    // prints nothing).
    struct Raised {
        const char* line;
        long linesAfter;
    };
    for (const Raised& raised : {Raised{"sleep-key", 1}, Raised{"alarm 0x05", 2}, Raised{"pack-alarm 0x09", 3},
                                 Raised{"port-change 3", 4}, Raised{"battery 0x12", 5}, Raised{"key 0x80", 5},
                                 Raised{"alarm 0x20", 6}}) {
        board.command(raised.line);
        ASSERT_TRUE(watch.waitForOut([&](const std::string& out) { return lineCount(out) >= raised.linesAfter; }))
            << raised.line << "\n" << watch.out();
    }
    watch.signal(SIGTERM);
    EXPECT_EQ(watch.wait(10000), 0);
    std::vector<json> events;
    std::istringstream lines(watch.out());
    for (std::string line; std::getline(lines, line);) events.push_back(json::parse(line));
    ASSERT_EQ(events.size(), 6u) << watch.out();
    const json expected[] = {
        {{"event", "sleep-key"}},
        {{"event", "system-alarm"}, {"value", 5}, {"alarms", {"over voltage", "over temperature"}}},
        {{"event", "pack-alarm"}, {"value", 9}, {"alarms", {"low backup battery", "input voltage lost"}}},
        {{"event", "poe-port-change"}, {"value", 3}},
        {{"event", "battery"}, {"value", 0x12}},
        {{"event", "system-alarm"}, {"value", 0x20}, {"alarms", {"bit 5"}}},
    };
    for (size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        json e = events[i];
        EXPECT_TRUE(e["time"].is_string());
        e.erase("time");
        EXPECT_EQ(e, expected[i]);
    }
}

// Five kinds raised back to back, fifty times over: watch prints them in the
// order the board sent them, their times in the same order.
TEST_F(ToolTest, WatchJsonKeepsTheBoardsOrderAcrossKinds) {
    Child watch({toolPath(), "watch", "--json"}, {{"KORVANE_PORT", board.pty()}});
    ASSERT_TRUE(watch.waitForErr(containing("watching"))) << watch.err();
    std::vector<std::string> raised;
    std::vector<json> expected;
    for (int i = 0; i < 50; ++i) {
        const std::string n = std::to_string(i);
        raised.insert(raised.end(), {"alarm " + n, "sleep-key", "pack-alarm " + n, "port-change " + n, "battery " + n});
        expected.insert(expected.end(), {{{"event", "system-alarm"}, {"value", i}},
                                         {{"event", "sleep-key"}},
                                         {{"event", "pack-alarm"}, {"value", i}},
                                         {{"event", "poe-port-change"}, {"value", i}},
                                         {{"event", "battery"}, {"value", i}}});
    }
    board.commands(raised);
    const long count = static_cast<long>(expected.size());
    ASSERT_TRUE(watch.waitForOut([&](const std::string& out) { return lineCount(out) >= count; })) << watch.out();
    watch.signal(SIGTERM);
    EXPECT_EQ(watch.wait(10000), 0);

    std::vector<json> printed;
    std::string lastTime;
    std::istringstream lines(watch.out());
    for (std::string line; std::getline(lines, line);) {
        const json e = json::parse(line);
        ASSERT_TRUE(e["time"].is_string()) << line;
        EXPECT_LE(lastTime, e["time"].get<std::string>()) << line;
        lastTime = e["time"];
        json kindAndValue{{"event", e["event"]}};
        if (e.contains("value")) kindAndValue["value"] = e["value"];
        printed.push_back(kindAndValue);
    }
    EXPECT_EQ(printed, expected);
}

TEST_F(ToolTest, WatchPrintsOneLineOfTextPerEventAndEndsOnSigint) {
    Child watch({toolPath(), "watch"}, {{"KORVANE_PORT", board.pty()}});
    ASSERT_TRUE(watch.waitForErr(containing("watching")));
    board.command("alarm 0x03");
    ASSERT_TRUE(watch.waitForOut([](const std::string& out) { return !out.empty() && out.back() == '\n'; }));
    watch.signal(SIGINT);
    EXPECT_EQ(watch.wait(10000), 0);
    const std::string out = watch.out();
    EXPECT_NE(out.find("  system alarm 0x03: over voltage, lower voltage\n"), std::string::npos) << out;
    EXPECT_EQ(lineCount(out), 1) << out;
}

// A board that stops answering is lost for watch, which says so, goes on
// and says when the board answers again; its events still come.
TEST_F(ToolTest, WatchSaysWhenTheBoardNoLongerAnswersAndWhenItIsBackAndGoesOn) {
    Child watch({toolPath(), "watch", "--check-interval", "1"}, {{"KORVANE_PORT", board.pty()}});
    ASSERT_TRUE(watch.waitForErr(containing("watching"))) << watch.err();
    board.command("alarm 0x01");
    ASSERT_TRUE(watch.waitForOut(containing("over voltage\n"))) << watch.out();
    board.command("no-answer 1000");
    ASSERT_TRUE(watch.waitForOut(containing(
        "  board lost: the board no longer answers: no answer from the MCU within 1000 ms (-4)\n")))
        << watch.out();
    board.command("clear-faults");
    ASSERT_TRUE(watch.waitForOut(containing("  board back\n"))) << watch.out();
    board.command("alarm 0x02");
    ASSERT_TRUE(watch.waitForOut(containing("lower voltage\n"))) << watch.out();
    watch.signal(SIGTERM);
    EXPECT_EQ(watch.wait(10000), 0);
    EXPECT_EQ(lineCount(watch.out()), 4) << watch.out();
}

// Started by systemd as a Type=notify service: ready once it watches, a
// keep-alive for the watchdog each time the board answered, stopping at
// the end. The service manager's socket is the test's own.
TEST_F(ToolTest, WatchTellsTheServiceManagerItIsReadyAndAlive) {
    char dir[] = "/tmp/korvane-notify-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/notify";
    const int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // The next notification, "" after 10 s without one.
    const auto next = [&] {
        pollfd p{sock, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1) return std::string();
        char text[256] = {};
        const ssize_t n = recv(sock, text, sizeof text - 1, 0);
        return std::string(text, n > 0 ? static_cast<size_t>(n) : 0);
    };
    Child watch({toolPath(), "watch"},
                {{"KORVANE_PORT", board.pty()}, {"NOTIFY_SOCKET", path}, {"WATCHDOG_USEC", "3000000"}});
    EXPECT_EQ(next(), "READY=1");
    EXPECT_EQ(next(), "WATCHDOG=1");  // the first ask, at once
    EXPECT_EQ(next(), "WATCHDOG=1");  // a third of the watchdog's interval later
    watch.signal(SIGTERM);
    EXPECT_EQ(watch.wait(10000), 0);
    std::string last;
    for (std::string n = next(); !n.empty(); n = next()) last = n;
    EXPECT_EQ(last, "STOPPING=1");
    close(sock);
    unlink(path.c_str());
    rmdir(dir);
}

// With its output in the journal, an alarm is a warning there ("<4>", which
// the journal takes off); other events keep the service's priority.
TEST_F(ToolTest, WatchGivesAlarmsTheWarningPriorityInTheJournal) {
    Child watch({"/bin/sh", "-c", "JOURNAL_STREAM=$(stat -L -c %d:%i /proc/$$/fd/1) exec \"$0\" watch", toolPath()},
                {{"KORVANE_PORT", board.pty()}});
    ASSERT_TRUE(watch.waitForErr(containing("watching"))) << watch.err();
    for (const char* event : {"alarm 0x01", "battery 0x12", "pack-alarm 0x01"}) {
        const long before = lineCount(watch.out());
        board.command(event);
        ASSERT_TRUE(watch.waitForOut([&](const std::string& out) { return lineCount(out) > before; })) << event;
    }
    watch.signal(SIGTERM);
    EXPECT_EQ(watch.wait(10000), 0);
    std::istringstream lines(watch.out());
    std::vector<std::string> out;
    for (std::string line; std::getline(lines, line);) out.push_back(line);
    ASSERT_EQ(out.size(), 3u) << watch.out();
    EXPECT_EQ(out[0].substr(0, 3), "<4>");
    EXPECT_NE(out[1][0], '<');
    EXPECT_EQ(out[2].substr(0, 3), "<4>");
}

// A bus daemon of the test's own, where anybody may own any name.
const char* const kBusConfig =
    "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
    "<policy context='default'><allow send_destination='*' eavesdrop='true'/><allow eavesdrop='true'/>"
    "<allow own='*'/></policy></busconfig>\n";

TEST_F(ToolTest, TheSleepKeyAsksTheLoginManagerToSuspend) {
    if (access("/usr/bin/dbus-daemon", X_OK) != 0) GTEST_SKIP() << "no dbus-daemon for a private bus";
    char config[] = "/tmp/korvane-bus-XXXXXX";
    const int fd = mkstemp(config);
    std::ofstream(config) << kBusConfig;
    close(fd);
    Child bus({"/usr/bin/dbus-daemon", std::string("--config-file=") + config, "--nofork", "--print-address"});
    ASSERT_TRUE(bus.waitForOut([](const std::string& out) { return out.find('\n') != std::string::npos; }))
        << bus.err();
    unlink(config);
    const std::string address = bus.out().substr(0, bus.out().find('\n'));
    const std::map<std::string, std::string> env{{"DBUS_SYSTEM_BUS_ADDRESS", address}, {"KORVANE_PORT", board.pty()}};

    struct Case {
        std::vector<std::string> logind;  // empty: no login manager on the bus
        std::string line;                 // what watch prints after the sleep key
        bool onStandardError;             // a failure goes there, not into the events' output
    };
    const Case cases[] = {
        {{"/usr/bin/python3", KORVANE_FAKE_LOGIND}, "  suspend requested\n", false},
        {{"/usr/bin/python3", KORVANE_FAKE_LOGIND, "--refuse"}, "korvane: suspend failed: Access denied by the test\n",
         true},
        {{}, "korvane: suspend failed: ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::unique_ptr<Child> logind;
        if (!c.logind.empty()) {
            logind = std::make_unique<Child>(c.logind, env);
            ASSERT_TRUE(logind->waitForOut(containing("ready")))
                << logind->err();
        }
        Child watch({toolPath(), "watch", "--suspend-on-sleep-key"}, env);
        ASSERT_TRUE(watch.waitForErr(containing("watching")));
        board.command("sleep-key");
        if (c.onStandardError) {
            EXPECT_TRUE(watch.waitForErr(containing(c.line))) << watch.err();
        } else {
            EXPECT_TRUE(watch.waitForOut(containing(c.line))) << watch.out();
        }
        watch.signal(SIGTERM);
        EXPECT_EQ(watch.wait(10000), 0);
        const std::string out = watch.out();
        EXPECT_NE(out.find("  sleep key\n"), std::string::npos) << out;
        EXPECT_EQ(lineCount(out), c.onStandardError ? 1 : 2) << out;
        if (logind) {
            EXPECT_TRUE(logind->waitForOut(containing("Suspend False\n")))
                << logind->out() << logind->err();
            logind->signal(SIGTERM);
        }
    }
    // Without the option the sleep key suspends nothing.
    Child logind({"/usr/bin/python3", KORVANE_FAKE_LOGIND}, env);
    ASSERT_TRUE(logind.waitForOut(containing("ready")));
    Child watch({toolPath(), "watch"}, env);
    ASSERT_TRUE(watch.waitForErr(containing("watching")));
    board.command("sleep-key");
    EXPECT_TRUE(watch.waitForOut([](const std::string& out) { return !out.empty(); }));
    board.command("sleep 200");
    watch.signal(SIGTERM);
    EXPECT_EQ(watch.wait(10000), 0);
    const std::string out = watch.out();
    EXPECT_EQ(lineCount(out), 1) << out;
    EXPECT_EQ(logind.out(), "ready\n");
    bus.signal(SIGTERM);
}

// --- the trace, the port ---------------------------------------------------------

TEST_F(ToolTest, TheTraceAppearsOnlyWithTraceAndThenOnlyOnStandardError) {
    const ToolRun quiet = tool({"get", "gps"});
    EXPECT_EQ(quiet.out, "gps  on\n");
    EXPECT_EQ(quiet.err, "");
    const ToolRun traced = tool({"--trace", "get", "gps"});
    EXPECT_EQ(traced.out, "gps  on\n");
    EXPECT_NE(traced.err.find("Connect to COM6.\r\n"), std::string::npos) << traced.err;
    EXPECT_NE(traced.err.find("Write => f1 00 02 18 5a f2 "), std::string::npos) << traced.err;
    const ToolRun run = tool({"get", "gps", "--json", "--trace"});
    EXPECT_EQ(nlohmann::json::parse(run.out)["values"]["gps"], 1);
}

// The user's KORVANE_TRACE sends the trace to a file or a descriptor;
// standard output stays the tool's, and --trace still means standard error.
TEST_F(ToolTest, TheTraceGoesWhereKorvaneTraceSaysButNeverIntoTheOutput) {
    char dir[] = "/tmp/korvane-trace-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/trace.log";
    const ToolRun toFile = runTool({"get", "gps"}, board.pty(), {{"KORVANE_TRACE", file}});
    EXPECT_EQ(toFile.out, "gps  on\n");
    EXPECT_EQ(toFile.err, "");
    std::ifstream in(file);
    const std::string trace((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(trace.find("Write => f1 00 02 18 5a f2 "), std::string::npos) << trace;
    unlink(file.c_str());
    rmdir(dir);

    const ToolRun toStdout = runTool({"get", "gps"}, board.pty(), {{"KORVANE_TRACE", "stdout"}});
    EXPECT_EQ(toStdout.out, "gps  on\n");
    EXPECT_EQ(toStdout.err, "");
    const ToolRun traced = runTool({"--trace", "get", "gps"}, board.pty(), {{"KORVANE_TRACE", "off"}});
    EXPECT_EQ(traced.out, "gps  on\n");
    EXPECT_NE(traced.err.find("Write => f1 00 02 18 5a f2 "), std::string::npos) << traced.err;
}

// A port another program holds: exit 3, and who holds it. Root is not bound
// by a port's exclusive open, so as root both programs run as nobody (who
// may look at the descriptors of its own processes only).
TEST_F(ToolTest, ABusyPortNamesItsHolder) {
    char self[32] = {};
    if (readlink("/proc/self", self, sizeof self - 1) <= 0 || std::to_string(getpid()) != self)
        GTEST_SKIP() << "/proc shows another PID namespace: no holder can be named here";
    std::vector<std::string> asNobody;
    if (geteuid() == 0) {
        if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to run as nobody";
        ASSERT_EQ(chmod(board.pty().c_str(), 0666), 0);
        asNobody = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    }
    const auto korvane = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv = asNobody;
        argv.push_back(toolPath());
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    };
    const std::map<std::string, std::string> env{{"KORVANE_PORT", board.pty()}};
    Child watch(korvane({"watch"}), env);
    ASSERT_TRUE(watch.waitForErr(containing("watching"))) << watch.err();
    const std::string holder = "the port is in use by PID " + std::to_string(watch.pid()) + " (korvane)";
    for (const bool asJson : {false, true}) {
        Child get(korvane(asJson ? std::vector<std::string>{"get", "gps", "--json"} : std::vector<std::string>{"get", "gps"}),
                  env);
        get.closeInput();
        EXPECT_EQ(get.wait(), 3);
        EXPECT_EQ(get.err(), "korvane: " + holder + " (-1)\n");
        if (asJson) {
            EXPECT_EQ(json::parse(get.out())["failed"]["port"]["message"], holder);
        }
    }
    Child version(korvane({"version"}), env);
    version.closeInput();
    EXPECT_EQ(version.wait(), 3);
    EXPECT_NE(version.out().find("mcu      ? " + holder + " (-1)\n"), std::string::npos) << version.out();
    watch.signal(SIGTERM);
    EXPECT_EQ(watch.wait(10000), 0);
}

// A socket left behind by a daemon that is gone: bound, then closed.
std::string staleSocket(const std::string& dir) {
    const std::string path = dir + "/stale.sock";
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    const bool bound = bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(s);
    return bound ? path : "";
}

// Each port that cannot be opened gives exit 3 and its own cause, the
// system's reason and what to do about it, in the message of the tool.
TEST(ToolPort, APortThatCannotBeOpenedGivesExitThreeAndItsCause) {
    char dirTemplate[] = "/tmp/korvane-port-errors-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::string dir = dirTemplate;
    // A file that is no serial device, which this user may open for writing
    // (a system file may be read-only to the build's user).
    const std::string plainFile = dir + "/passwd";
    std::fclose(std::fopen(plainFile.c_str(), "w"));
    struct Row {
        std::string port, message;
        std::vector<std::string> prefix;  // runs the tool as another user
    };
    std::vector<Row> rows = {
        {"/nonexistent/ttyUSB0",
         "cannot open /nonexistent/ttyUSB0: No such file or directory; no such device (KORVANE_PORT names the "
         "board's device when it is not /dev/ttyS5)",
         {}},
        {plainFile, "cannot open " + plainFile + ": Inappropriate ioctl for device; not a serial device", {}},
        {"/dev/null", "cannot open /dev/null: Inappropriate ioctl for device; not a serial device", {}},
    };
    const std::string stale = staleSocket(dir);
    ASSERT_FALSE(stale.empty());
    rows.push_back({stale, "korvaned does not answer at " + stale + " (systemctl status korvaned tells why)", {}});
    ServedBoard board;
    ASSERT_TRUE(board.ok());
    if (geteuid() == 0 && access("/usr/bin/setpriv", X_OK) == 0) {
        // The board's line as a serial port is set up: mode 0660, group root.
        ASSERT_EQ(chmod(board.pty().c_str(), 0660), 0);
        rows.push_back({board.pty(),
                        "cannot open " + board.pty() +
                            ": Permission denied; the user needs the group dialout (sudo adduser $USER dialout, "
                            "then log in again) or root",
                        {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"}});
    }
    std::unique_ptr<Child> daemon;
#ifdef KORVANED_PATH
    // A daemon whose line is missing serves its socket and says why.
    const std::string socketPath = dir + "/board.sock";
    daemon = std::make_unique<Child>(
        std::vector<std::string>{KORVANED_PATH, "--port", "/nonexistent/ttyUSB0", "--socket", socketPath});
    ASSERT_TRUE(daemon->waitForErr(containing("cannot open the line"))) << daemon->err();
    rows.push_back({socketPath, "korvaned at " + socketPath +
                                    " has no line: No such file or directory (journalctl -u korvaned tells more)",
                    {}});
    if (geteuid() == 0 && access("/usr/bin/setpriv", X_OK) == 0) {
        // The socket's mode (0660, group dialout) keeps out a user of
        // neither: the daemon's refusal, at once, not a daemon to wait for.
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
        rows.push_back({socketPath,
                        "korvaned at " + socketPath +
                            " does not serve this user: it needs the group dialout (sudo adduser $USER dialout, then "
                            "log in again) or root",
                        {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"}});
    }
#endif
    for (const Row& row : rows) {
        SCOPED_TRACE(row.port);
        std::vector<std::string> argv = row.prefix;
        argv.insert(argv.end(), {toolPath(), "get", "gps"});
        Child tool(argv, {{"KORVANE_PORT", row.port}});
        tool.closeInput();
        EXPECT_EQ(tool.wait(), 3);
        EXPECT_EQ(tool.out(), "");
        EXPECT_EQ(tool.err(), "korvane: " + row.message + " (-1)\n");
    }
    // The same cause in --json, and the trace's line with --trace.
    const ToolRun jsonRun = runTool({"status", "--json"}, plainFile);
    EXPECT_EQ(jsonRun.status, 3);
    EXPECT_EQ(nlohmann::json::parse(jsonRun.out)["failed"]["port"]["code"], -1);
    EXPECT_EQ(nlohmann::json::parse(jsonRun.out)["failed"]["port"]["message"], rows[1].message);
    const ToolRun traced = runTool({"--trace", "status"}, "/nonexistent/ttyUSB0");
    EXPECT_EQ(traced.status, 3);
    EXPECT_NE(traced.err.find("CreateFile failed with error 2."), std::string::npos) << traced.err;
    const ToolRun metrics = runTool({"status", "--openmetrics"}, "/nonexistent/ttyUSB0");
    EXPECT_EQ(metrics.status, 3);
    EXPECT_NE(metrics.out.find("\nkorvane_up 0\n"), std::string::npos) << metrics.out;
    EXPECT_EQ(metrics.out.substr(metrics.out.size() - 6), "# EOF\n");
    if (daemon) {
        daemon->signal(SIGTERM);
        daemon->wait();
    }
    std::filesystem::remove_all(dir);
}

TEST(ToolPort, AMissingBoardFailsEachQueryWithNoAnswer) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string slave = ptsname(master);
    const ToolRun run = runTool({"get", "gps", "mcu.version"}, slave);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out,
              "gps          ? no answer from the MCU within 1000 ms (-4)\n"
              "mcu.version  ? no answer from the MCU within 1000 ms (-4)\n");
    const ToolRun version = runTool({"version"}, slave);
    EXPECT_EQ(version.status, 1);
    EXPECT_NE(version.out.find("mcu      ? no answer from the MCU within 1000 ms (-4)\n"), std::string::npos);
    close(master);
}

// The simulator's other way: the board as a private /dev/ttyS5 for one command.
TEST(ToolSimRun, RunsAgainstThePrivateTtyS5) {
    char path[] = "/tmp/korvane-script-XXXXXX";
    const int fd = mkstemp(path);
    std::ofstream(path) << "ignition off\nsupply 13.8\n";
    close(fd);
    Child run({simPath(), "run", "--quiet", "--script", path, "--", toolPath(), "get", "ignition", "supply.voltage"});
    run.closeInput();
    const std::optional<int> status = run.wait();
    unlink(path);
    if (status != 0 && run.err().find("private /dev") != std::string::npos) GTEST_SKIP() << run.err();
    EXPECT_EQ(status, 0) << run.err();
    EXPECT_EQ(run.out(), "ignition        off\nsupply.voltage  13.8 V\n");
}

}  // namespace
}  // namespace korvane::tool::testing
