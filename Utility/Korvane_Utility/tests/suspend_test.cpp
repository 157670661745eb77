// The sleep request as the program makes it: the login manager's call over
// a bus, and the handler that takes its place. The calls go to a login
// manager of the test on a private bus of the test; the machine's own bus
// is never asked, so nothing here can put the machine to sleep.
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>

#include "platform/suspend.h"
#include "support/qt_test_main.h"

using namespace korvane::utility;

namespace {

// A bus daemon of its own that anybody may use and where anybody may own
// any name.
constexpr char kBusConfig[] =
    "<busconfig>\n"
    "  <type>session</type>\n"
    "  <listen>unix:tmpdir=/tmp</listen>\n"
    "  <auth>EXTERNAL</auth>\n"
    "  <policy context='default'>\n"
    "    <allow send_destination='*' eavesdrop='true'/>\n"
    "    <allow eavesdrop='true'/>\n"
    "    <allow own='*'/>\n"
    "  </policy>\n"
    "</busconfig>\n";

}  // namespace

// The login manager's object as far as the program uses it: it notes each
// call and accepts or refuses it.
class FakeLoginManager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    QStringList calls;  // "Suspend false", ...
    bool refuse = false;

public slots:
    void Suspend(bool interactive) { answer(QStringLiteral("Suspend"), interactive); }
    void Hibernate(bool interactive) { answer(QStringLiteral("Hibernate"), interactive); }

private:
    void answer(const QString& method, bool interactive) {
        calls.append(method + (interactive ? QStringLiteral(" true") : QStringLiteral(" false")));
        if (refuse) sendErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"), QStringLiteral("no"));
    }
};

class SuspendTest : public QObject {
    Q_OBJECT
private slots:
    void handlerTakesThePlaceOfTheSystem();
    void initTestCase();
    void cleanupTestCase();
    void asksTheLoginManager_data();
    void asksTheLoginManager();
    void withoutABusItFails();

private:
    QTemporaryDir dir_;
    QProcess daemon_;
    QString address_;
};

// The handler gets the caller's arguments and decides; an empty handler
// would give the system's way back, which no test may take.
void SuspendTest::handlerTakesThePlaceOfTheSystem() {
    for (const bool answer : {true, false}) {
        int calls = 0;
        setSuspendHandler([&](bool hibernate, bool force, bool disableWakeEvents) {
            ++calls;
            return answer && !hibernate && force && !disableWakeEvents;
        });
        QCOMPARE(setSuspendState(false, true, false), answer);
        QCOMPARE(setSuspendState(true, true, false), false);
        QCOMPARE(calls, 2);
    }
    setSuspendHandler([](bool, bool, bool) { return false; });
}

void SuspendTest::initTestCase() {
    QVERIFY(dir_.isValid());
    const QString config = dir_.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(kBusConfig);
    file.close();
    daemon_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config,
                                                  QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    if (!daemon_.waitForStarted(5000)) return;  // the bus tests skip
    QTRY_VERIFY_WITH_TIMEOUT(daemon_.canReadLine() || daemon_.state() != QProcess::Running, 5000);
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    QVERIFY2(!address_.isEmpty(), daemon_.readAllStandardError().constData());
}

#define REQUIRE_PRIVATE_BUS() \
    do {                      \
        if (address_.isEmpty()) QSKIP("no dbus-daemon to run a private bus"); \
    } while (0)

void SuspendTest::cleanupTestCase() {
    QDBusConnection::disconnectFromBus(QStringLiteral("login manager"));
    QDBusConnection::disconnectFromBus(QStringLiteral("program"));
    if (daemon_.state() != QProcess::NotRunning) {
        daemon_.kill();
        daemon_.waitForFinished(5000);
    }
}

void SuspendTest::asksTheLoginManager_data() {
    QTest::addColumn<bool>("present");
    QTest::addColumn<bool>("refuse");
    QTest::addColumn<bool>("hibernate");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QStringList>("calls");
    QTest::newRow("sleep accepted") << true << false << false << true << QStringList{"Suspend false"};
    QTest::newRow("sleep refused") << true << true << false << false << QStringList{"Suspend false"};
    QTest::newRow("hibernation") << true << false << true << true << QStringList{"Hibernate false"};
    QTest::newRow("no login manager on the bus") << false << false << false << false << QStringList{};
}

// The request blocks its thread until the answer comes, so it runs on a
// thread of its own (as on the library's event thread), while this thread
// serves the login manager.
void SuspendTest::asksTheLoginManager() {
    REQUIRE_PRIVATE_BUS();
    QFETCH(bool, present);
    QFETCH(bool, refuse);
    QFETCH(bool, hibernate);
    QFETCH(bool, accepted);
    QFETCH(QStringList, calls);

    QDBusConnection service = QDBusConnection::connectToBus(address_, QStringLiteral("login manager"));
    QVERIFY(service.isConnected());
    FakeLoginManager manager;
    manager.refuse = refuse;
    if (present) {
        QVERIFY(service.registerObject(QStringLiteral("/org/freedesktop/login1"), &manager,
                                       QDBusConnection::ExportAllSlots));
        QVERIFY(service.registerService(QStringLiteral("org.freedesktop.login1")));
    }
    const QDBusConnection program = QDBusConnection::connectToBus(address_, QStringLiteral("program"));
    QVERIFY(program.isConnected());

    std::atomic<int> result{-1};
    std::thread caller([&] { result = requestSleepFromLoginManager(program, hibernate) ? 1 : 0; });
    const bool answered = QTest::qWaitFor([&] { return result.load() >= 0; }, 15000);
    caller.join();
    QVERIFY(answered);

    QCOMPARE(result.load() == 1, accepted);
    QCOMPARE(manager.calls, calls);
    if (present) {
        service.unregisterService(QStringLiteral("org.freedesktop.login1"));
        service.unregisterObject(QStringLiteral("/org/freedesktop/login1"));
    }
}

void SuspendTest::withoutABusItFails() {
    const QString nowhere = QStringLiteral("unix:path=") + dir_.filePath(QStringLiteral("no-bus"));
    const QDBusConnection none = QDBusConnection::connectToBus(nowhere, QStringLiteral("nowhere"));
    QVERIFY(!none.isConnected());
    QVERIFY(!requestSleepFromLoginManager(none, false));
    QDBusConnection::disconnectFromBus(QStringLiteral("nowhere"));
}

KORVANE_QTEST_MAIN(SuspendTest)
#include "suspend_test.moc"
