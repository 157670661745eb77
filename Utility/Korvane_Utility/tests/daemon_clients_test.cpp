// The utility beside korvane watch and a Python program, all three on one
// simulated board through korvaned: every event reaches each of them, and the
// board sees the PoE port change acknowledged once, by the daemon.
#include <QListWidget>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "board/events.h"
#include "dialog/dialog_builder.h"
#include "support/qt_test_main.h"
#include "support/utility_session.h"
#ifdef KORVANED_PATH
#include "support/child_process.h"
#endif

using namespace korvane::utility;
using namespace korvane::utility::testing;

namespace {

constexpr int kEventPage = 6;

#ifdef KORVANED_PATH
using korvane::tool::testing::Child;

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// True once the daemon's socket greets a client as READY.
bool daemonReady(const std::string& socketPath) {
    for (int attempt = 0; attempt < 500; ++attempt) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
        char greeting[32] = {};
        const bool ready = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                           read(fd, greeting, sizeof greeting - 1) > 0 &&
                           std::string(greeting).rfind("KORVANED 2 READY", 0) == 0;
        close(fd);
        if (ready) return true;
        QTest::qWait(10);
    }
    return false;
}
#endif

}  // namespace

class DaemonClientsTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { unsetenv("KORVANE_PORT"); }
    void everyProgramSeesEveryEventAndThePortChangeIsAcknowledgedOnce();
};

void DaemonClientsTest::everyProgramSeesEveryEventAndThePortChangeIsAcknowledgedOnce() {
#if !defined(KORVANED_PATH) || !defined(KORVANE_TOOL_PATH)
    QSKIP("korvaned or korvane is not built");
#else
    KORVANE_REQUIRE_PRIVATE_DEV();
#ifdef KORVANE_SANITIZED
    QSKIP("Python cannot load a library built with sanitizers");
#endif
    UtilitySession session;  // the board behind this program's private /dev/ttyS5
    char dir[] = "/tmp/korvane-daemon-clients-XXXXXX";
    QVERIFY(mkdtemp(dir) != nullptr);
    const std::string socketPath = std::string(dir) + "/board.sock";
    auto daemon = std::make_unique<Child>(
        std::vector<std::string>{KORVANED_PATH, "--port", "/dev/ttyS5", "--socket", socketPath});
    QVERIFY2(daemonReady(socketPath), daemon->err().c_str());

    // The utility connects through the daemon, as every other program does.
    setenv("KORVANE_PORT", socketPath.c_str(), 1);
    session.start();
    QVERIFY(session.waitForFirstPolling());
    QListWidget& log = *controlOf<QListWidget>(session.window().page(kEventPage), 1031);

    const std::map<std::string, std::string> env = {
        {"KORVANE_PORT", socketPath}, {"PYTHONPATH", KORVANE_PYTHON_DIR}, {"KORVANE_LIBRARY", KORVANE_LIBRARY_FILE}};
    Child watch({KORVANE_TOOL_PATH, "watch", "--json"}, env);
    const char* program =
        "import korvane, threading, time\n"
        "said = threading.Lock()\n"  // the handlers of two kinds run at once: one line at a time
        "def say(text):\n"
        "    with said:\n"
        "        print(text, flush=True)\n"
        "with korvane.connect() as board:\n"
        "    board.on_alarm(lambda bits: say(f'alarm {int(bits)}'))\n"
        "    board.on_port_change(lambda value: say(f'port {value}'))\n"
        "    say('ready')\n"
        "    time.sleep(4)\n";
    Child python({"/usr/bin/python3", "-c", program}, env);
    QVERIFY2(python.waitForOut([](const std::string& o) { return contains(o, "ready"); }), python.err().c_str());
    QVERIFY2(watch.waitForErr([](const std::string& e) { return contains(e, "watching"); }), watch.err().c_str());

    korvane::sim::raiseSystemAlarm(*session.board(), 0x05);
    korvane::sim::raisePortChange(*session.board(), 0x01);

    // The utility logs the alarm (it does not follow port changes).
    QTRY_COMPARE_WITH_TIMEOUT(log.count(), 2, 10000);
    QVERIFY(log.item(0)->text().endsWith("Over voltage"));
    QVERIFY(log.item(1)->text().endsWith("Over temperature"));
    QVERIFY2(watch.waitForOut([](const std::string& o) {
                 return contains(o, "\"event\":\"system-alarm\"") && contains(o, "\"value\":5") &&
                        contains(o, "\"event\":\"poe-port-change\"");
             }),
             watch.out().c_str());
    QVERIFY2(python.waitForOut([](const std::string& o) { return contains(o, "alarm 5\n") && contains(o, "port 1\n"); }),
             (python.out() + python.err()).c_str());
    QCOMPARE(python.wait(15000), std::optional<int>(0));
    watch.signal(SIGTERM);
    QCOMPARE(watch.wait(10000), std::optional<int>(0));

    // Three programs' libraries saw the port change; the line carried one
    // acknowledgement, the daemon's.
    QTest::qWait(200);
    session.board()->withState([](korvane::sim::BoardState& s) {
        QCOMPARE(s.events.acknowledgements, 1u);
        QCOMPARE(s.events.unexpectedAcknowledgements, 0u);
    });
    // The three were the daemon's clients, this program among them.
    const std::string self = "(pid " + std::to_string(getpid()) + ",";
    QVERIFY2(contains(daemon->err(), self.c_str()), daemon->err().c_str());
    QVERIFY2(contains(daemon->err(), "korvane"), daemon->err().c_str());
    QVERIFY2(contains(daemon->err(), "python3"), daemon->err().c_str());
    daemon.reset();
    std::filesystem::remove_all(dir);
#endif
}

KORVANE_QTEST_MAIN(DaemonClientsTest)
#include "daemon_clients_test.moc"
