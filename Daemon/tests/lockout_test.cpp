// A program that starts while the machine's korvaned is away (killed, its
// socket left behind) must not take the line from under the daemon that is
// about to return: it waits for the daemon and is served by it.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"

namespace korvane::daemon::testing {
namespace {

// The machine is played by a mount namespace with a /run of its own, and
// korvane-sim run gives it /dev/ttyS5 (the simulated board) and an empty
// /run/korvane, where a korvaned of the script's serves the board at the
// machine's socket. Then the daemon is SIGKILLed, korvane watch starts (with
// no KORVANE_PORT, as on a vehicle) and the daemon is started again a second
// later: it must get the line, and serve both watch and a later get.
TEST(NoLockOutTest, AProgramStartedWhileTheDaemonIsAwayLeavesTheLineToTheRestartedDaemon) {
    if (tool::testing::toolPath().empty()) GTEST_SKIP() << "korvane is not built";
    if (geteuid() != 0) GTEST_SKIP() << "a /run of the test's own needs root";
    const char* inner = R"sh(set -u
korvane=$1 korvaned=$2 work=$3
socket=/run/korvane/board.sock
serve() {
    "$korvaned" --port /dev/ttyS5 --socket "$socket" > /dev/null 2> "$work/daemon.$1" &
    daemon=$!
    for i in $(seq 100); do grep -q 'holding the line\|cannot open the line' "$work/daemon.$1" && break; sleep 0.05; done
}
serve 1
"$korvane" get mcu.version > /dev/null || { echo "no first get"; exit 1; }
kill -KILL $daemon; wait $daemon 2> /dev/null
[ -S "$socket" ] || { echo "the killed daemon left no socket"; exit 1; }
"$korvane" watch > "$work/watch" 2>&1 &
watch=$!
sleep 1
serve 2
"$korvane" get mcu.version > /dev/null 2> "$work/get"
echo "get after the restart: $?"
for i in $(seq 100); do [ "$(grep -c ' connected: korvane (' "$work/daemon.2")" -ge 2 ] && break; sleep 0.05; done
echo "clients of the restarted daemon: $(grep -c ' connected: korvane (' "$work/daemon.2")"
kill -TERM $watch; wait $watch
echo "watch: $?"
kill -TERM $daemon; wait $daemon
)sh";
    const std::string outer =
        std::string("set -eu\nmount --make-rprivate /\nmount -t tmpfs -o mode=0755 none /run\nmkdir /run/korvane\n") +
        "exec \"$1\" run --quiet -- bash -c \"$2\" inner \"$3\" \"$4\" \"$5\"\n";
    char dir[] = "/tmp/korvane-lockout-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    {
        // Where the test cannot make its namespace, or korvane-sim run its
        // own (a build root without namespaces), there is nothing to try.
        tool::testing::Child machine(
            {"/usr/bin/unshare", "--mount", "sh", "-c", "mount --make-rprivate / && mount -t tmpfs none /run"});
        tool::testing::Child sim({tool::testing::simPath(), "run", "--quiet", "--", "true"});
        const bool machineOk = machine.wait(30000) == 0, simOk = sim.wait(30000) == 0;
        if (!machineOk || !simOk) {
            std::filesystem::remove_all(dir);
            GTEST_SKIP() << "no mount namespace here: " << machine.err() << sim.err();
        }
    }
    tool::testing::Child run({"/usr/bin/unshare", "--mount", "env", "-u", "KORVANE_PORT", "bash", "-c", outer,
                              "outer", tool::testing::simPath(), inner, tool::testing::toolPath(), KORVANED_PATH,
                              dir});
    const std::optional<int> status = run.wait(60000);
    const std::string out = run.out();
    const auto file = [&](const char* name) {
        std::ifstream in(std::string(dir) + "/" + name);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::string restarted = file("daemon.2"), watch = file("watch"), get = file("get");
    std::filesystem::remove_all(dir);
    ASSERT_EQ(status, 0) << out << run.err();
    const std::string context = out + "--- daemon:\n" + restarted + "--- watch:\n" + watch + "--- get:\n" + get;
    EXPECT_NE(restarted.find("holding the line"), std::string::npos) << context;
    EXPECT_EQ(restarted.find("error 16"), std::string::npos) << context;
    EXPECT_NE(out.find("get after the restart: 0\n"), std::string::npos) << context;
    EXPECT_NE(out.find("clients of the restarted daemon: 2\n"), std::string::npos) << context;
    EXPECT_NE(out.find("watch: 0\n"), std::string::npos) << context;
}

}  // namespace
}  // namespace korvane::daemon::testing
