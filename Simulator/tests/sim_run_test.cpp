// korvane-sim as a program: a host program linked with the real shared
// library reaches it through `korvane-sim run` and /dev/ttyS5, scripts and
// `korvane-sim ctl` change what it reads, raise events and inject faults,
// and the console refuses malformed lines.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/sim_process.h"
#include "testing/test_env.h"

namespace korvane::sim::testing {
namespace {

const std::string kSim = KORVANE_SIM_PROGRAM;
const std::string kProbe = KORVANE_SIM_PROBE;
const std::string kReadAll = KORVANE_READ_ALL_EXAMPLE;

// korvane-sim run with a script, its log in a file of its own; COMMAND's
// standard error (where the probe reports) stays in the result.
struct RunResult {
    Finished finished;
    std::string log;
};

RunResult simRun(const std::string& script, const std::vector<std::string>& command,
                 std::vector<std::string> options = {}) {
    const TempFile scriptFile(script);
    const TempFile logFile("");
    Spawn spawn;
    spawn.argv = {kSim, "run", "--script", scriptFile.path(), "--log", logFile.path()};
    spawn.argv.insert(spawn.argv.end(), options.begin(), options.end());
    spawn.argv.push_back("--");
    spawn.argv.insert(spawn.argv.end(), command.begin(), command.end());
    RunResult result{runToEnd(spawn), {}};
    FILE* log = std::fopen(logFile.path().c_str(), "r");
    if (log != nullptr) {
        for (int c; (c = std::fgetc(log)) != EOF;) result.log += static_cast<char>(c);
        std::fclose(log);
    }
    return result;
}

// A directory of mode 0700 that goes with the object (with whatever the
// simulator left in it), as $XDG_RUNTIME_DIR is.
class RuntimeDir {
public:
    RuntimeDir() {
        char pattern[] = "/tmp/korvane-sim-runtime-XXXXXX";
        if (mkdtemp(pattern) != nullptr) path_ = pattern;
    }
    ~RuntimeDir() {
        if (!path_.empty()) [[maybe_unused]] const int ignored = std::system(("rm -rf " + path_).c_str());
    }
    RuntimeDir(const RuntimeDir&) = delete;
    RuntimeDir& operator=(const RuntimeDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The probe's report lines for the named calls, after Connect.
std::vector<std::string> probeCalls(const std::string& script, const std::vector<std::string>& calls,
                                    std::string* everything = nullptr) {
    std::vector<std::string> command{kProbe, "calls"};
    command.insert(command.end(), calls.begin(), calls.end());
    const RunResult run = simRun(script, command);
    if (everything) *everything = run.finished.err + run.log;
    EXPECT_EQ(run.finished.exitCode, 0) << run.finished.err << run.log;
    std::vector<std::string> lines;
    for (const std::string& line : linesStartingWith(run.finished.err, "")) {
        const std::string name = line.substr(0, line.find(' '));
        if (name == "Connect" || std::find(calls.begin(), calls.end(), name) != calls.end()) lines.push_back(line);
    }
    return lines;
}

// Every case of this file needs the launcher's private /dev, which the test
// program's own (entered in main) says the system allows.
class SimRunTest : public ::testing::Test {
protected:
    void SetUp() override { KORVANE_REQUIRE_PRIVATE_DEV(); }
};

TEST_F(SimRunTest, ExampleReadsEveryFamilyThroughTheRealConnect) {
    const RunResult run = simRun("", {kReadAll, "0"}, {"--baud", "115200"});
    const std::string& out = run.finished.out;
    ASSERT_EQ(run.finished.exitCode, 0) << run.finished.err << run.log;
    EXPECT_EQ(out.find("failed ("), std::string::npos) << out;
    for (const char* line : {"  MCU version                  7\n", "  supply voltage (mV)          12600\n",
                             "  digital inputs 1-4           1 0 1 0\n", "  PSE temperatures (C)         45 47\n",
                             "  link status, ports 1-8       14 44 06 34 46 60 06 06\n",
                             "  charge state                 2\n", "  battery voltage (mV)         12300\n"}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << " in\n" << out;
    }
    // The BIOS version depends on this PC: there is a line for it either way.
    EXPECT_EQ(linesStartingWith(out, "  BIOS version ").size(), 1u) << out;
    for (const char* family : {"versions and system status\n", "modules, SIM and watchdog\n", "vehicle I/O\n",
                               "power management and RTC\n", "G-sensor\n", "PoE controller\n", "battery pack\n"}) {
        EXPECT_NE(out.find(family), std::string::npos) << family;
    }
    // The frame log saw the requests, decoded.
    EXPECT_NE(run.log.find("recv dev 00 cmd 02 addr 01 data | get MCU version\n"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("sent dev 00 cmd 02 addr 0b data 7e 00 | get supply voltage\n"), std::string::npos);
}

TEST_F(SimRunTest, ScriptChangesWhatTheLibraryReads) {
    const std::vector<std::string> lines = probeCalls(
        "ignition off\nsupply 24.0\ninput 2 on\ntemperature system -25\ntemperature pse2 -5\n"
        "temperature pack -3\ntemperature pack-battery 41\npoe-link 3 0x44\npoe-power 3 on\npack-charge 3\n",
        {"GetIgnitionStatus", "GetSupplyVoltage", "GetMDIStatus", "GetSystemTemperature", "GetPSETemperature",
         "GetAllPortLinkStatus", "GetPOEStatus", "ExBat_GetSystemTemperature", "ExBat_GetSmartBatteryTemperature",
         "ExBat_GetBackupBatteryStatus"});
    const std::vector<std::string> expected = {
        "Connect 1",
        "GetIgnitionStatus 1 0",
        "GetSupplyVoltage 1 24000",
        "GetMDIStatus 1 1 1 1 0",
        "GetSystemTemperature 1 -25",
        "GetPSETemperature 1 45 -5",
        "GetAllPortLinkStatus 1 14 44 44 34 46 60 06 06",
        "GetPOEStatus 1 0x0f",
        "ExBat_GetSystemTemperature 1 -3",
        "ExBat_GetSmartBatteryTemperature 1 41",
        "ExBat_GetBackupBatteryStatus 1 3",
    };
    EXPECT_EQ(lines, expected);
}

TEST_F(SimRunTest, BaudPacesTheAnswers) {
    // At 50 baud the seven bytes of the answer take 1.4 s, longer than the
    // library waits: the pacing reaches the line.
    const RunResult run = simRun("", {kProbe, "calls", "GetMCUVersion"}, {"--baud", "50"});
    EXPECT_EQ(linesStartingWith(run.finished.err, "GetMCUVersion "), std::vector<std::string>{"GetMCUVersion -4"})
        << run.finished.err << run.log;
}

TEST_F(SimRunTest, AbsentPackAnswersNothing) {
    EXPECT_EQ(probeCalls("pack absent\n", {"ExBat_GetMCUVersion", "GetMCUVersion"}),
              (std::vector<std::string>{"Connect 1", "ExBat_GetMCUVersion -4", "GetMCUVersion 1 7"}));
}

TEST_F(SimRunTest, EachFaultGivesTheLibrarysResultCode) {
    struct Case {
        const char* script;
        std::vector<std::string> calls;
        std::vector<std::string> results;  // after "Connect 1"
    };
    const Case kCases[] = {
        {"no-answer\n", {"GetMCUVersion", "GetMCUVersion"}, {"GetMCUVersion -4", "GetMCUVersion 1 7"}},
        {"bad-crc\n", {"GetMCUVersion", "GetMCUVersion"}, {"GetMCUVersion -4", "GetMCUVersion 1 7"}},
        {"wrong-count 2\n", {"GetMCUVersion", "SetBTControl", "GetBTStatus"},
         {"GetMCUVersion 0", "SetBTControl 0", "GetBTStatus 1 1"}},
        {"status 2\n", {"SetBTControl", "SetBTControl"}, {"SetBTControl 2", "SetBTControl 1"}},
        {"status 0\n", {"SetBTControl"}, {"SetBTControl 0"}},
        {"delay 1500\n", {"GetMCUVersion"}, {"GetMCUVersion -4"}},
        {"delay 300\n", {"GetMCUVersion"}, {"GetMCUVersion 1 7"}},
        {"noise 2\n", {"GetMCUVersion", "GetSupplyVoltage"}, {"GetMCUVersion 1 7", "GetSupplyVoltage 1 12600"}},
        {"no-answer\n", {"ExBat_GetMCUVersion", "ExBat_GetMCUVersion"},
         {"ExBat_GetMCUVersion -4", "ExBat_GetMCUVersion 1 7"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.script);
        std::vector<std::string> expected{"Connect 1"};
        expected.insert(expected.end(), c.results.begin(), c.results.end());
        EXPECT_EQ(probeCalls(c.script, c.calls), expected);
    }
}

TEST_F(SimRunTest, ScriptedEventsReachTheCallbacks) {
    // "await 1" holds the events back until the probe has connected and made
    // its first request; key 0x80 is no sleep key and calls nothing.
    const RunResult run = simRun(
        "await 1\nsleep-key\nkey 0x80\nalarm 0x15\nbattery 0x33\nport-change 0x12\npack-alarm 0x09\n",
        {kProbe, "events", "5", "30"});
    EXPECT_EQ(run.finished.exitCode, 0) << run.finished.err << run.log;
    std::vector<std::string> events = linesStartingWith(run.finished.err, "event ");
    std::sort(events.begin(), events.end());  // each callback runs on a thread of its own
    EXPECT_EQ(events, (std::vector<std::string>{"event alarm 21", "event battery 51", "event key",
                                                "event pack-alarm 9", "event port-change 18"}));
    EXPECT_NE(run.log.find("recv dev 0b cmd 04 addr 01 data 01 | acknowledge PoE port change\n"), std::string::npos)
        << run.log;
}

TEST_F(SimRunTest, MalformedScriptRunsNothing) {
    const RunResult run = simRun("ignition off\nignition maybe\n", {kProbe, "calls", "GetMCUVersion"});
    EXPECT_EQ(run.finished.exitCode, 2);
    const std::vector<std::string> lines = linesStartingWith(run.finished.err, "korvane-sim: ");
    ASSERT_EQ(lines.size(), 1u) << run.finished.err;
    EXPECT_NE(lines[0].find(":2: ignition: STATE must be off|on, not \"maybe\""), std::string::npos) << lines[0];
    EXPECT_EQ(run.finished.err.find("Connect"), std::string::npos) << "COMMAND ran";
}

TEST_F(SimRunTest, ExitStatusIsCommands) {
    struct Case {
        std::vector<std::string> command;
        int exitCode;
    };
    const Case kCases[] = {
        {{"/bin/sh", "-c", "exit 7"}, 7},
        {{"/bin/sh", "-c", "exit 0"}, 0},
        {{"/bin/sh", "-c", "kill -TERM $$"}, 128 + SIGTERM},
        {{"/nonexistent/program"}, 127},
        {{"sh", "-c", "exit 3"}, 3},  // found on PATH
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.command[0] + " " + (c.command.size() > 2 ? c.command[2] : ""));
        EXPECT_EQ(simRun("", c.command).finished.exitCode, c.exitCode);
    }
}

TEST_F(SimRunTest, KorvanePortOfTheCallerDoesNotLeadCommandAway) {
    // COMMAND's board is its /dev/ttyS5, whatever port the caller's shell names.
    Spawn spawn;
    spawn.argv = {"/usr/bin/env", "KORVANE_PORT=/dev/null", kSim, "run", "--quiet", "--", "/bin/sh", "-c",
                  "echo \"port ${KORVANE_PORT-unset}\"; \"$0\" calls GetMCUVersion", kProbe};
    const Finished run = runToEnd(spawn);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(linesStartingWith(run.out, "port "), std::vector<std::string>{"port unset"}) << run.out;
    EXPECT_EQ(linesStartingWith(run.err, "GetMCUVersion "), std::vector<std::string>{"GetMCUVersion 1 7"}) << run.err;
}

TEST_F(SimRunTest, QuitInTheScriptEndsCommand) {
    const RunResult run = simRun("sleep 100\nquit\n", {"/bin/sleep", "60"});
    EXPECT_EQ(run.finished.exitCode, 128 + SIGTERM) << run.log;
    EXPECT_FALSE(run.finished.timedOut);
}

// The host's /dev is the one of the process that started this test program.
std::string hostDev(const std::string& name) { return "/proc/" + std::to_string(getppid()) + "/root/dev/" + name; }

TEST_F(SimRunTest, LauncherLeavesTheHostsDevUntouched) {
    struct stat st {};
    const bool hadHere = lstat("/dev/ttyS5", &st) == 0;
    const bool seesHost = access(hostDev("").c_str(), F_OK) == 0;
    const bool hadOnHost = seesHost && lstat(hostDev("ttyS5").c_str(), &st) == 0;

    const RunResult run = simRun("", {kProbe, "dev"});
    ASSERT_EQ(run.finished.exitCode, 0) << run.finished.err;
    const std::vector<std::string> dev = linesStartingWith(run.finished.err, "ttyS5 -> ");
    ASSERT_EQ(dev.size(), 1u) << run.finished.err;
    EXPECT_EQ(dev[0].rfind("ttyS5 -> /dev/pts/", 0), 0u) << dev[0];
    // The board's line in the log names the same pseudo-terminal.
    EXPECT_NE(run.log.find("board on " + dev[0].substr(9) + ", /dev/ttyS5 for "), std::string::npos) << run.log;

    EXPECT_EQ(lstat("/dev/ttyS5", &st) == 0, hadHere);
    if (seesHost) {
        EXPECT_EQ(lstat(hostDev("ttyS5").c_str(), &st) == 0, hadOnHost);
    }
}

// The cases run by (or against) an ordinary user: the test program, run as
// root, becomes a throwaway user for them.
class SimRunAsOrdinaryUser : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to become an ordinary user";
        std::string why;
        user = throwawayUser(&why);
        if (!user) GTEST_SKIP() << why;
    }

    std::optional<passwd> user;
};

TEST_F(SimRunAsOrdinaryUser, RunsOrIsToldWhyInOneLine) {
    Spawn spawn;
    spawn.argv = {kSim, "run", "--quiet", "--", kProbe, "calls", "GetMCUVersion"};
    spawn.user = &*user;
    const Finished run = runToEnd(spawn);
    if (run.cannotSwitchUser) GTEST_SKIP() << "cannot become " << user->pw_name << " here";
    if (run.exitCode == 125) {
        const std::vector<std::string> lines = linesStartingWith(run.err, "korvane-sim: ");
        ASSERT_EQ(lines.size(), 1u) << run.err;
        EXPECT_EQ(run.err, lines[0] + "\n") << "nothing but the one line";
        GTEST_SKIP() << "refused here: " << lines[0];
    }
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(linesStartingWith(run.err, "GetMCUVersion "), std::vector<std::string>{"GetMCUVersion 1 7"}) << run.err;
}

TEST_F(SimRunTest, CtlRaisesAnAlarmInTheRunningProgram) {
    // A runtime directory of its own: this board is the one ctl finds there.
    const RuntimeDir runtime;
    ASSERT_FALSE(runtime.path().empty());
    Spawn spawn;
    spawn.argv = {"/usr/bin/env", "XDG_RUNTIME_DIR=" + runtime.path(), kSim, "run", "--quiet", "--", "/bin/sh", "-c",
                  // ctl's await holds the alarm back until the probe listens (its first request);
                  // the library's trace is left out of what ctl prints.
                  "\"$1\" events 1 10 >/dev/null & \"$0\" ctl await 1 && \"$0\" ctl alarm 5; status=$?; "
                  "stat -c 'mode %a' \"$XDG_RUNTIME_DIR\"/korvane-sim \"$XDG_RUNTIME_DIR\"/korvane-sim/*.sock; "
                  "wait $! && exit $status",
                  kSim, kProbe};
    const Finished run = runToEnd(spawn);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.err.find("event alarm 5\n"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("ok: 1 frames from the host\nok: raised system alarm 0x05 (over voltage, over temperature)\n"),
              std::string::npos)
        << run.out;
    // Only this user may go near it: the directory 0700, the socket 0600.
    EXPECT_NE(run.out.find("mode 700\nmode 600\n"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find("control socket " + runtime.path() + "/korvane-sim/"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("ctl: ok: raised system alarm 0x05"), std::string::npos) << "the log tells what ctl did";
}

TEST(SimCtl, WorksLikeTheConsoleOnAServingBoard) {
    const TempFile dir("");
    const std::string socket = dir.path() + ".sock";
    Spawn spawn;
    spawn.argv = {"/bin/sh", "-c",
                  // The board's own output goes to standard error, ctl's to standard output.
                  "\"$0\" --quiet --control \"$1\" </dev/null >&2 & pid=$!; "
                  "while [ ! -S \"$1\" ]; do sleep 0.05; done; "
                  "\"$0\" ctl --control \"$1\" ignition off; echo one-shot $?; "
                  "printf 'show\\nbogus\\n' | \"$0\" ctl --control \"$1\"; echo session $?; "
                  "\"$0\" ctl --control \"$1\" quit; wait $pid; echo board $?; "
                  "\"$0\" ctl --control \"$1\" show; echo gone $?",
                  kSim, socket};
    const Finished run = runToEnd(spawn);
    const std::string& out = run.out;
    EXPECT_NE(out.find("ok: ignition off\none-shot 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("ok: ignition off; supply 12.6 V"), std::string::npos) << out;
    EXPECT_NE(out.find("error: unknown command \"bogus\" (\"help\" lists the commands)\nsession 1\n"),
              std::string::npos)
        << out;
    // quit from ctl ends the board, which takes its socket with it.
    EXPECT_NE(out.find("ok: quitting\nboard 0\ngone 3\n"), std::string::npos) << out;
    EXPECT_NE(run.err.find("\nctl: ok: ignition off\n"), std::string::npos) << "the board's log: " << run.err;
    EXPECT_NE(run.err.find("\nstopped\n"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("korvane-sim: cannot reach a board at " + socket + ": No such file or directory\n"),
              std::string::npos)
        << run.err;
}

// A long pipe of commands goes through whole: ctl takes the answers while it
// sends. A client that stops taking its answers holds up its own session
// only; SIGTERM still ends the board.
TEST(SimCtl, LongInputIsAnsweredWholeAndAStalledClientDoesNotHoldTheBoard) {
    const TempFile dir("");
    const std::string socket = dir.path() + ".sock";
    Spawn spawn;
    spawn.argv = {"/bin/sh", "-c",
                  "\"$0\" --quiet --control \"$1\" </dev/null >\"$1.log\" 2>&1 & pid=$!; "
                  "while [ ! -S \"$1\" ]; do sleep 0.05; done; "
                  "yes 'ignition on' | head -n 50000 | \"$0\" ctl --control \"$1\" >\"$1.out\"; echo piped $?; "
                  "grep -c '^ok: ignition on$' \"$1.out\"; "
                  // The reader that never reads: ctl fills its pipe, then the board the socket.
                  "yes show | \"$0\" ctl --control \"$1\" | sleep 60 & stalled=$!; sleep 1; "
                  "\"$0\" ctl --control \"$1\" ignition off; echo beside $?; "
                  "kill -TERM $pid; "
                  // Ten times the second the board may take; a board that hangs is killed.
                  "i=0; while kill -0 $pid 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done; "
                  "kill -0 $pid 2>/dev/null && { echo hangs; kill -KILL $pid; }; wait $pid; echo board $?; "
                  "kill $stalled; tail -n 1 \"$1.log\"; rm -f \"$1.out\" \"$1.log\"",
                  kSim, socket};
    spawn.timeoutMs = 30'000;
    const Finished run = runToEnd(spawn);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.out, "piped 0\n50000\nok: ignition off\nbeside 0\nboard 0\nstopped\n") << run.err;
}

TEST(SimCtl, NoBoardOrABadLineIsToldInOneLine) {
    const RuntimeDir runtime;
    struct Case {
        std::vector<std::string> argv;  // after "korvane-sim ctl"
        int exitCode;
        std::string err;
    };
    const Case kCases[] = {
        {{"show"}, 3, "korvane-sim: no board of this user is running (no control socket in " + runtime.path() +
                          "/korvane-sim)\n"},
        {{"--control", runtime.path() + "/none.sock", "show"}, 3,
         "korvane-sim: cannot reach a board at " + runtime.path() + "/none.sock: No such file or directory\n"},
        {{"--baud", "9600", "show"}, 2, "korvane-sim: ctl takes only --control, not --baud\n"},
        {{"alarm\n5"}, 2, "korvane-sim: a control command is one line\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.argv[0]);
        Spawn spawn;
        spawn.argv = {"/usr/bin/env", "XDG_RUNTIME_DIR=" + runtime.path(), kSim, "ctl"};
        spawn.argv.insert(spawn.argv.end(), c.argv.begin(), c.argv.end());
        const Finished run = runToEnd(spawn);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1), c.err);
    }
}

TEST_F(SimRunAsOrdinaryUser, CannotControlAnotherUsersBoard) {
    KORVANE_REQUIRE_PRIVATE_DEV();
    const TempFile dir("");  // a directory everyone may enter
    const std::string socket = dir.path() + ".sock";
    const std::string asUser = "setpriv --reuid=" + std::to_string(user->pw_uid) +
                               " --regid=" + std::to_string(user->pw_gid) + " --clear-groups ";
    Spawn spawn;
    spawn.argv = {kSim, "run", "--quiet", "--control", socket, "--", "/bin/sh", "-c",
                  asUser + "\"$0\" ctl --control \"$1\" ignition off; echo by-mode $?; "
                  // Even with the file open to everyone, the board turns the other user away.
                  "chmod 0666 \"$1\"; " +
                      asUser + "\"$0\" ctl --control \"$1\" ignition off; echo by-peer $?; "
                      "\"$0\" ctl --control \"$1\" show",
                  kSim, socket};
    const Finished run = runToEnd(spawn);
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.err.find("korvane-sim: cannot reach a board at " + socket + ": Permission denied\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.out.find("by-mode 3\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("error: this board takes commands only from the user who started it\nby-peer 1\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("ok: ignition on;"), std::string::npos) << "the other user changed the board: " << run.out;
}

// The other way round: whoever listens on --control must be this user or
// root. A program of another user's there gets nothing, whatever it says.
TEST_F(SimRunAsOrdinaryUser, CtlSendsNothingToAnotherUsersProgram) {
    const RuntimeDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);  // where the other user makes its socket
    const std::string socket = dir.path() + "/board.sock";
    const std::string asUser = "setpriv --reuid=" + std::to_string(user->pw_uid) +
                               " --regid=" + std::to_string(user->pw_gid) + " --clear-groups ";
    Spawn spawn;
    spawn.argv = {"/bin/sh", "-c",
                  asUser + "\"$0\" --quiet --control \"$1\" </dev/null >\"$1.log\" 2>&1 & pid=$!; "
                  "i=0; while [ ! -S \"$1\" ] && [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done; "
                  "\"$0\" ctl --control \"$1\" ignition off; echo one-shot $?; "
                  "echo 'ignition off' | \"$0\" ctl --control \"$1\"; echo session $?; "
                  "kill -TERM $pid; wait $pid; grep -c '^ctl: ' \"$1.log\"; rm -f \"$1.log\"",
                  kSim, socket};
    const Finished run = runToEnd(spawn);
    const std::string refusal = "korvane-sim: " + socket + " is served by a program of another user (uid " +
                                std::to_string(user->pw_uid) + "): nothing sent\n";
    EXPECT_EQ(run.err, refusal + refusal);
    EXPECT_EQ(run.out, "one-shot 3\nsession 3\n0\n") << "the other user's board ran a command";
}

// Root opens an exclusive line anyway: the case needs an ordinary user.
TEST_F(SimRunAsOrdinaryUser, HostKilledWithoutDisconnectLeavesTheLineToTheNextProgram) {
    Spawn spawn;
    spawn.argv = {kSim, "run", "--quiet", "--", "/bin/sh", "-c",
                  "\"$0\" abandon; sleep 0.2; \"$0\" calls GetMCUVersion", kProbe};
    spawn.user = &*user;
    const Finished run = runToEnd(spawn);
    if (run.cannotSwitchUser) GTEST_SKIP() << "cannot become " << user->pw_name << " here";
    if (run.exitCode == 125) GTEST_SKIP() << "refused here: " << run.err;
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(linesStartingWith(run.err, "Connect "), (std::vector<std::string>{"Connect 1", "Connect 1"})) << run.err;
    EXPECT_EQ(linesStartingWith(run.err, "GetMCUVersion "),
              (std::vector<std::string>{"GetMCUVersion 1 7", "GetMCUVersion 1 7"}))
        << run.err;
    EXPECT_EQ(run.out.find("CreateFile failed"), std::string::npos) << run.out;
}

TEST(SimRunPrivileges, RefusedNamespaceIsOneLineAndNonZero) {
    if (!canDenyUnshare()) GTEST_SKIP() << "no system-call filter for this architecture";
    Spawn spawn;
    spawn.argv = {kSim, "run", "--", kProbe, "calls", "GetMCUVersion"};
    spawn.denyUnshare = true;
    const Finished run = runToEnd(spawn);
    EXPECT_EQ(run.exitCode, 125);
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
    EXPECT_EQ(run.err.rfind("korvane-sim: cannot give " + kProbe + " a private /dev: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("Operation not permitted"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "") << "COMMAND must not run";
}

TEST(SimConsole, MalformedLineIsRefusedAndChangesNothing) {
    Spawn spawn;
    spawn.argv = {kSim, "--quiet"};
    spawn.input = "show\nignition maybe\nsupply 1.23\nno-answer 0\nkey\nshow\nignition off\nshow\nquit\n";
    const Finished run = runToEnd(spawn);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out.rfind("board on /dev/pts/", 0), 0u) << run.out;
    // The next line is the one to paste into a host program's shell.
    const std::string pty = run.out.substr(9, run.out.find(' ', 9) - 9);
    EXPECT_EQ(linesStartingWith(run.out, "export KORVANE_PORT="), std::vector<std::string>{"export KORVANE_PORT=" + pty});
    EXPECT_EQ(linesStartingWith(run.out, "error: ").size(), 4u) << run.out;
    const std::vector<std::string> shown = linesStartingWith(run.out, "ok: ignition ");
    ASSERT_EQ(shown.size(), 4u) << run.out;  // three shows and the change between
    EXPECT_EQ(shown[0], shown[1]);
    EXPECT_NE(shown[1], shown[3]);
    EXPECT_EQ(shown[2], "ok: ignition off");
    EXPECT_EQ(linesStartingWith(run.out, "faults pending: "),
              (std::vector<std::string>{"faults pending: 0", "faults pending: 0", "faults pending: 0"}));
}

TEST(SimConsole, EndOfPipedInputLeavesTheBoardServingUntilSigterm) {
    // Started like a background service: commands on a pipe that ends at
    // once. It must still be there afterwards, and end cleanly on SIGTERM.
    Spawn spawn;
    spawn.argv = {"/bin/sh", "-c", kSim + " --quiet </dev/null & pid=$!; sleep 1; kill -0 $pid && echo alive; "
                                           "kill -TERM $pid; wait $pid; echo status $?"};
    const Finished run = runToEnd(spawn);
    EXPECT_NE(run.out.find("alive\n"), std::string::npos) << run.out << run.err;
    EXPECT_NE(run.out.find("stopped\nstatus 0\n"), std::string::npos) << run.out << run.err;
}

}  // namespace
}  // namespace korvane::sim::testing
