// The control commands of korvane-sim, in-process against a board: what
// each kind of command changes or sends, and that a malformed line is
// refused with one line and changes nothing.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board/battery_pack.h"
#include "board/board.h"
#include "tests/support/sim_process.h"
#include "tool/command_line.h"
#include "tool/frame_log.h"
#include "tool/options.h"
#include "tool/script.h"
#include "tool/session.h"

namespace korvane::sim::tool {
namespace {

// Captures the lines an Output writes.
class CapturedOutput {
public:
    // file_ must stay declared before out_: members are built in that order, and out_ is built on
    // the open file.
    CapturedOutput() : file_(std::tmpfile()), out_(file_) {}
    ~CapturedOutput() { std::fclose(file_); }
    Output& out() { return out_; }
    // Returns everything written since construction, however often it is called. The flush brings
    // buffered output into the file before it is read from the start, and the last seek puts the
    // position back at the end, so that later lines are appended and the stream may change from
    // reading to writing.
    std::string text() {
        std::fflush(file_);
        std::rewind(file_);
        std::string text;
        for (int c; (c = std::fgetc(file_)) != EOF;) text += static_cast<char>(c);
        std::fseek(file_, 0, SEEK_END);
        return text;
    }

private:
    std::FILE* file_;
    Output out_;
};

// Each test gets a fresh board and session. run() feeds the session one line and returns its
// reply, while the observer collects the frames the board sends, so a test can check reply, state
// and wire separately.
class CommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        board.setObserver([this](Direction direction, const Frame& frame) {
            // Frames from the host are left out, so tests can compare the whole list with the
            // events they raised.
            if (direction != Direction::Sent) return;
            std::lock_guard lock(sentMutex);
            sent.push_back(frame);
        });
    }

    // The observer writes into members that go before the board does.
    void TearDown() override { board.setObserver(nullptr); }

    // Runs one line; returns what it wrote.
    std::string run(const std::string& line) {
        // A new capture for each line keeps earlier replies out of the text; the session is
        // shared, so state does carry over from one run() to the next.
        CapturedOutput captured;
        execute(session, captured.out(), line);
        return captured.text();
    }

    // The board's state as `show` prints it (faults pending included).
    std::string shown() { return run("show"); }

    // Returns a copy made under the lock, so callers can compare it while the board's thread goes
    // on adding frames.
    std::vector<Frame> sentFrames() {
        std::lock_guard lock(sentMutex);
        return sent;
    }

    // Waits a little for frames on their way out; the board sends on its thread.
    std::vector<Frame> sentFramesAfter(size_t count) {
        // At most 200 pauses of 5 ms, about a second. On giving up it returns what there is, so a
        // missing frame fails the caller's comparison instead of hanging the test.
        for (int i = 0; i < 200 && sentFrames().size() < count; ++i) usleep(5000);
        return sentFrames();
    }

    // The order of these members matters: log is built on logOutput, and session on board, log and
    // stopper.
    Board board;
    CapturedOutput logOutput;
    FrameLog log{logOutput.out(), true};
    Stopper stopper;
    Session session{board, log, stopper, nullptr};
    std::mutex sentMutex;
    std::vector<Frame> sent;
};

TEST_F(CommandTest, MalformedLineIsRefusedInOneLineAndChangesNothing) {
    const std::string before = shown();
    const char* const kMalformed[] = {
        "bogus",                  // no such command
        "ignition",               // argument missing
        "ignition of",            // not one of the words
        "ignition on off",        // one argument too many
        "supply 12.65",           // two decimals
        "supply -1",              // below the range
        "supply 6553.6",          // above it
        "supply 12,6",            // not a number
        "input 0 on",             // no input 0
        "input 5 on",             // nor 5
        "temperature cpu 20",     // no such sensor
        "temperature system 128", // beyond a signed byte
        "key 256",
        "key 0x1ff",
        "key -1",
        "key 12abc",
        "key 0x",
        "key +5",
        "alarm",
        "poe-link 9 0x44",
        "poe-power 1 up",
        "pack maybe",
        "pack-charge 6",          // help lists 0 to 5
        "pack-charge 256",
        "status 2 0",             // zero answers
        "no-answer 10001",
        "delay 0",
        "noise 1 2",
        "sleep-key now",          // the sleep key takes nothing
        "await 0",
        "help nosuch",
        "sleep 99999999999999999999",
    };
    for (const char* line : kMalformed) {
        SCOPED_TRACE(line);
        const std::string written = run(line);
        // rfind with position 0 can match only at the very start, so this is a test for the
        // prefix.
        EXPECT_EQ(written.rfind("error: ", 0), 0u) << written;
        // The first newline has to be the last character. An empty reply would pass here, as npos
        // equals size() - 1 when the size is 0, but the prefix check above fails on it.
        EXPECT_EQ(written.find('\n'), written.size() - 1) << "one line: " << written;
        ParsedLine parsed;
        std::string error;
        // The parser gets neither session nor board here, so the refusal has to rest on the text
        // alone.
        EXPECT_FALSE(parseLine(line, &parsed, &error));
    }
    // Compared once after all the lines: a change made by one of them shows up here, though not
    // which line made it.
    EXPECT_EQ(shown(), before);
    EXPECT_EQ(board.pendingFaults(), 0u);
    // Frames leave on the board's own thread, so one raised by mistake gets 50 ms to appear before
    // the list is checked.
    usleep(50'000);
    EXPECT_TRUE(sentFrames().empty()) << "a refused line raised an event";
}

TEST_F(CommandTest, ErrorNamesTheCommandsUsage) {
    // These compare whole replies, so a change to the wording or to a command's syntax has to be
    // made here too. The three cases are a value out of range, a missing argument and an unknown
    // name.
    EXPECT_EQ(run("input 5 on"),
              "error: input: N must be a whole number from 1 to 4 (decimal, or hex with 0x), not \"5\" "
              "(usage: input N off|on)\n");
    EXPECT_EQ(run("ignition"), "error: ignition: STATE is missing (usage: ignition off|on)\n");
    EXPECT_EQ(run("help frobnicate"), "error: help: there is no command \"frobnicate\" (usage: help [COMMAND])\n");
}

TEST_F(CommandTest, BlankLinesAndCommentsDoNothing) {
    const std::string before = shown();
    for (const char* line : {"", "   ", "# ignition off", "\t# a comment"}) {
        SCOPED_TRACE(line);
        // The reply is empty, with neither \"ok\" nor \"error\", unlike that of a refused line.
        EXPECT_EQ(run(line), "");
    }
    // A comment may also follow a command; the reply shows that it was cut off before the command
    // ran.
    EXPECT_EQ(run("ignition off   # the engine stopped"), "ok: ignition off\n");
    // This also proves that comparing two shown() texts can reveal a change, which the test of
    // malformed lines relies on.
    EXPECT_NE(shown(), before);
}

TEST_F(CommandTest, StateCommandsChangeWhatTheBoardReports) {
    struct Case {
        const char* line;
        // A plain function pointer is enough because the lambdas below capture nothing.
        bool (*holds)(const BoardState&);
    };
    // Numbers on the command line count from 1, bits and array places from 0. Inputs go from 0x05
    // to 0x07 as input 2 sets bit 1, to 0x06 as input 1 clears bit 0, and to 0x0E as input 4 sets
    // bit 3. Powered ports go from 0x0B to 0x0F and then 0x0E. Supply is kept in tenths of a volt:
    // 24.0 becomes 240, and 6553.5 becomes 65535, the largest 16-bit number.
    const Case kCases[] = {
        {"ignition off", [](const BoardState& b) { return b.system.ignition == 0; }},
        {"ignition on", [](const BoardState& b) { return b.system.ignition == 1; }},
        {"supply 24.0", [](const BoardState& b) { return b.system.supplyDeciVolts == 240; }},
        {"supply 9", [](const BoardState& b) { return b.system.supplyDeciVolts == 90; }},
        {"supply 6553.5", [](const BoardState& b) { return b.system.supplyDeciVolts == 65535; }},
        {"input 2 on", [](const BoardState& b) { return b.vehicleIo.inputs == 0x07; }},
        {"input 1 off", [](const BoardState& b) { return b.vehicleIo.inputs == 0x06; }},
        {"input 4 on", [](const BoardState& b) { return b.vehicleIo.inputs == 0x0E; }},
        {"temperature system -25", [](const BoardState& b) { return b.system.temperature == -25; }},
        {"temperature pse1 -128", [](const BoardState& b) { return b.poe.temperature[0] == -128; }},
        {"temperature pse2 127", [](const BoardState& b) { return b.poe.temperature[1] == 127; }},
        {"temperature pack 0x10", [](const BoardState& b) { return b.pack.temperature == 16; }},
        {"temperature pack-battery 41", [](const BoardState& b) { return b.pack.batteryTemperature == 41; }},
        {"poe-link 3 0x44", [](const BoardState& b) { return b.poe.link[2] == 0x44; }},
        {"poe-link 8 0x71", [](const BoardState& b) { return b.poe.link[7] == 0x71; }},
        {"poe-power 3 on", [](const BoardState& b) { return b.poe.powered == 0x0F; }},
        {"poe-power 1 off", [](const BoardState& b) { return b.poe.powered == 0x0E; }},
        {"pack-charge 4", [](const BoardState& b) { return b.pack.backupChargeState == 4; }},
        {"pack-charge 5", [](const BoardState& b) { return b.pack.backupChargeState == 5; }},
        {"pack absent", [](const BoardState& b) { return !b.pack.present; }},
        {"pack present", [](const BoardState& b) { return b.pack.present; }},
    };
    // Each case builds on the ones before it (inputs start at 0x05, powered ports at 0x0B).
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.line);
        const std::string written = run(c.line);
        EXPECT_EQ(written.rfind("ok: ", 0), 0u) << written;
        // Looks at the board's state itself, so a reply of \"ok\" without the change still fails.
        EXPECT_TRUE(board.withState([&](BoardState& b) { return c.holds(b); }));
    }
}

TEST_F(CommandTest, EventCommandsSendTheirFrames) {
    // The pack's alarm reaches the host as a frame inside a relay frame, so the expected frame is
    // built in two steps: the inner one with alarm 9, then its wrapping.
    const std::vector<uint8_t> packAlarm = innerFrame({0x0A, 0x04, 0x01, 0x09});
    struct Case {
        const char* line;
        Frame frame;
    };
    // Arguments may be decimal or hex: battery 51 is sent as 0x33. The sleep key is an ordinary
    // key frame with the code 0x81.
    const Case kCases[] = {
        {"sleep-key", {0x00, 0x04, 0x01, {0x81}}},
        {"key 0x10", {0x00, 0x04, 0x01, {0x10}}},
        {"alarm 0x15", {0x00, 0x04, 0x03, {0x15}}},
        {"battery 51", {0x0A, 0x04, 0x01, {0x33}}},
        {"port-change 0x12", {0x0B, 0x04, 0x01, {0x12}}},
        {"pack-alarm 9", relayFrame(packAlarm)},
    };
    std::vector<Frame> expected;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(run(c.line).rfind("ok: raised ", 0), 0u);
        expected.push_back(c.frame);
        // Compares the full list so far, so order counts, and an extra frame from an earlier case
        // fails a later one.
        EXPECT_EQ(sentFramesAfter(expected.size()), expected);
    }
    // Six events were raised, but the counter must have moved for port-change alone.
    EXPECT_EQ(board.withState([](BoardState& b) { return b.events.portChangesRaised; }), 1u);
}

TEST_F(CommandTest, AbsentPackRaisesNoAlarm) {
    run("pack absent");
    // The line is well formed, so the reply is \"ok\" with an explanation and not an error, though
    // nothing is sent.
    EXPECT_EQ(run("pack-alarm 1"), "ok: the battery pack is absent: no alarm raised\n");
    usleep(50'000);
    EXPECT_TRUE(sentFrames().empty());
}

TEST_F(CommandTest, FaultsAddUpAndClear) {
    // Pending faults are counted in answers, not commands: 1, then 1 + 3 = 4, then 4 + 2 = 6. New
    // faults queue behind the earlier ones instead of replacing them.
    EXPECT_EQ(run("no-answer"), "ok: the next answer: no answer (faults pending: 1)\n");
    EXPECT_EQ(run("status 2 3"), "ok: the next 3 answers: status byte 0x02 (faults pending: 4)\n");
    EXPECT_EQ(run("delay 1500 2"), "ok: the next 2 answers: 1500 ms late (faults pending: 6)\n");
    EXPECT_EQ(board.pendingFaults(), 6u);
    // show names them in the order the answers meet them.
    const std::string state = shown();
    EXPECT_NE(state.find("\nfaults pending: 6 (no answer, then status byte 0x02 for 3 answers, then 1500 ms late "
                         "for 2 answers)\n"),
              std::string::npos)
        << state;
    EXPECT_EQ(run("clear-faults"), "ok: dropped 6 pending faults\n");
    EXPECT_EQ(board.pendingFaults(), 0u);
    EXPECT_NE(shown().find("\nfaults pending: 0\n"), std::string::npos);
}

TEST_F(CommandTest, HelpListsEveryCommandAndWarnsOfTheSleepKey) {
    const std::string help = run("help");
    // The newline and two blanks in the search make each syntax start a line of its own; a mention
    // inside another help text does not count.
    for (const Command& command : commands()) EXPECT_NE(help.find("\n  " + syntaxOf(command)), std::string::npos)
        << command.name;
    // Every help text starts in the same column, the long syntaxes' ones on
    // the next line, and no line runs past 100 characters.
    constexpr size_t kColumn = 35;
    std::vector<std::string> alone;  // a syntax on a line of its own
    for (const Command& command : commands()) alone.push_back("  " + syntaxOf(command));
    // Takes in the lines with a syntax as well as those that only continue a help text, since both
    // start with blanks.
    const std::vector<std::string> lines = sim::testing::linesStartingWith(help, "  ");
    ASSERT_GT(lines.size(), commands().size());
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        SCOPED_TRACE(line);
        EXPECT_LE(line.size(), 100u);
        if (std::find(alone.begin(), alone.end(), line) != alone.end()) {
            // Guards the look at the next line: a syntax standing alone must have its help text
            // below it.
            ASSERT_LT(i + 1, lines.size());
            EXPECT_EQ(lines[i + 1].find_first_not_of(' '), kColumn) << lines[i + 1];
            continue;
        }
        // The other lines either hold syntax and text side by side or continue a text. In both, a
        // blank at column 34 and a character at column 35 show that the text starts there; the
        // length check keeps the indexing in range.
        ASSERT_GT(line.size(), kColumn);
        EXPECT_EQ(line[kColumn - 1], ' ');
        EXPECT_NE(line[kColumn], ' ');
    }
    const std::string sleepKey = run("help sleep-key");
    EXPECT_NE(sleepKey.find("The utility answers it by putting this PC to sleep."), std::string::npos) << sleepKey;
}

TEST_F(CommandTest, AwaitCountsOnFromTheLastAwait) {
    const int host = open(board.ptyPath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(host, 0);
    log.attach(board);  // the frame log counts what the host sends
    const std::vector<uint8_t> request = encode({0x00, 0x02, 0x01, {}});
    for (int i = 0; i < 2; ++i) ASSERT_EQ(write(host, request.data(), request.size()), ssize_t(request.size()));
    // Both frames came before either await: the first takes one, the second the other.
    EXPECT_EQ(run("await 1"), "ok: 1 frames from the host\n");
    EXPECT_EQ(run("await 1"), "ok: 1 frames from the host\n");
    // The two awaits used up both frames, so this one finds 0 and ends by its own limit of 100 ms.
    EXPECT_EQ(run("await 1 100"), "ok: gave up after 100 ms: 0 of 1 frames from the host\n");
    close(host);
}

TEST_F(CommandTest, StoppingEndsPauses) {
    std::thread stopLater([this] {
        usleep(100'000);
        stopper.stop();
    });
    // The pause would last an hour, so the test can only finish soon if the stop cuts it short.
    EXPECT_EQ(run("sleep 3600000"), "ok: pause ended: stopping\n");
    // stop() is called just once, during the pause before. This await starts after it and ends
    // early only because the stopper stays stopped.
    EXPECT_EQ(run("await 5 3600000").rfind("ok: gave up", 0), 0u);
    // A std::thread destroyed unjoined ends the process, which is why the checks above are EXPECT:
    // an ASSERT would return before the join.
    stopLater.join();
}

TEST(ScriptTest, MalformedLineRefusesTheWholeFile) {
    // The blank line and the comment count as lines, which puts the bad one at 4.
    const sim::testing::TempFile file("ignition off\n\n# fine so far\nsupply twelve\nignition on\n");
    std::string error;
    // load is given no session, so the good first line cannot have taken effect when the file is
    // refused.
    EXPECT_FALSE(Script::load(file.path(), &error));
    EXPECT_EQ(error.rfind(file.path() + ":4: supply: VOLTS must be", 0), 0u) << error;

    EXPECT_FALSE(Script::load("/nonexistent/script", &error));
    EXPECT_EQ(error, "cannot read the script /nonexistent/script");
}

TEST(ScriptTest, OpeningLinesRunUpToTheFirstPause) {
    const sim::testing::TempFile file("ignition off\nsupply 9.5\nsleep 10\nignition on\n");
    std::string error;
    auto script = Script::load(file.path(), &error);
    ASSERT_TRUE(script) << error;
    Board board;
    CapturedOutput output;
    FrameLog log(output.out(), true);
    Stopper stopper;
    Session session{board, log, stopper, nullptr};

    script->runOpening(session, output.out());
    EXPECT_EQ(output.text(), file.path() + ":1: ok: ignition off\n" + file.path() + ":2: ok: supply voltage 9.5 V\n");
    script->runRest(session, output.out());
    EXPECT_EQ(board.withState([](BoardState& b) { return b.system.ignition; }), 1);
    // text() returns the opening's replies again as well, hence a search and not a comparison.
    EXPECT_NE(output.text().find(":3: ok: paused 10 ms\n"), std::string::npos);
}

TEST(OptionsTest, CommandLines) {
    struct Case {
        std::vector<const char*> argv;
        bool ok;
        Options::Mode mode;
        uint32_t baud;
        std::vector<std::string> command;
        // The default lets the cases without a control socket leave this out.
        std::string control = {};
    };
    using M = Options::Mode;
    // After run, the first word that is no option, or \"--\", ends the simulator's own options:
    // the --baud behind prog belongs to the program. In the same way ctl passes on -1 after key.
    // In rows with ok false, the values after it are not checked beyond the error text.
    const Case kCases[] = {
        {{}, true, M::Serve, 0, {}},
        {{"--baud", "115200"}, true, M::Serve, 115200, {}},
        {{"--baud=9600", "--quiet"}, true, M::Serve, 9600, {}},
        {{"run", "--", "prog", "-x", "--baud"}, true, M::Run, 0, {"prog", "-x", "--baud"}},
        {{"run", "--baud", "115200", "--script", "s", "prog", "a"}, true, M::Run, 115200, {"prog", "a"}},
        {{"--help"}, true, M::Help, 0, {}},
        {{"--control", "/tmp/b.sock"}, true, M::Serve, 0, {}, "/tmp/b.sock"},
        {{"run", "--control=/tmp/b.sock", "prog"}, true, M::Run, 0, {"prog"}, "/tmp/b.sock"},
        {{"ctl"}, true, M::Ctl, 0, {}},
        {{"ctl", "alarm", "5"}, true, M::Ctl, 0, {"alarm", "5"}},
        {{"ctl", "--control", "/tmp/b.sock", "key", "-1"}, true, M::Ctl, 0, {"key", "-1"}, "/tmp/b.sock"},
        {{"ctl", "--", "--odd"}, true, M::Ctl, 0, {"--odd"}},
        {{"ctl", "--quiet", "show"}, false, M::Ctl, 0, {}},
        {{"ctl", "--script", "s"}, false, M::Ctl, 0, {}},
        {{"--control="}, false, M::Serve, 0, {}},
        {{"run"}, false, M::Run, 0, {}},
        {{"run", "--"}, false, M::Run, 0, {}},
        {{"--baud", "0"}, false, M::Serve, 0, {}},
        {{"--baud", "fast"}, false, M::Serve, 0, {}},
        {{"--baud", "4000001"}, false, M::Serve, 0, {}},
        {{"--baud"}, false, M::Serve, 0, {}},
        {{"--script="}, false, M::Serve, 0, {}},
        {{"--frobnicate"}, false, M::Serve, 0, {}},
        {{"prog"}, false, M::Serve, 0, {}},
    };
    for (const Case& c : kCases) {
        // parseOptions gets its arguments as main() does, with the program's name in front.
        std::vector<const char*> argv{"korvane-sim"};
        argv.insert(argv.end(), c.argv.begin(), c.argv.end());
        std::string trace;
        for (const char* a : c.argv) trace += std::string(a) + " ";
        SCOPED_TRACE(trace);
        Options options;
        std::string error;
        ASSERT_EQ(parseOptions(static_cast<int>(argv.size()), argv.data(), &options, &error), c.ok) << error;
        if (!c.ok) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(options.mode, c.mode);
        EXPECT_EQ(options.baud, c.baud);
        EXPECT_EQ(options.command, c.command);
        EXPECT_EQ(options.control, c.control);
    }
}

}  // namespace
}  // namespace korvane::sim::tool
