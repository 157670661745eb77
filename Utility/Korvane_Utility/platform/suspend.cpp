#include "platform/suspend.h"

#include <mutex>

#ifdef KORVANE_UTILITY_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusMessage>
#endif

namespace korvane::utility {

namespace {

// The handler is replaced on the user-interface thread and read on the
// library's event threads.
std::mutex g_handlerLock;
SuspendHandler& handler() {
    static SuspendHandler current;
    return current;
}

// Long enough for the login manager to check the caller's rights; it
// answers before the machine actually goes to sleep.
constexpr int kCallTimeoutMs = 10000;

bool systemSuspend(bool hibernate) {
#ifdef KORVANE_UTILITY_HAVE_DBUS
    return requestSleepFromLoginManager(QDBusConnection::systemBus(), hibernate);
#else
    (void)hibernate;
    return false;  // no bus to ask: the request cannot be made
#endif
}

}  // namespace

bool setSuspendState(bool hibernate, bool force, bool disableWakeEvents) {
    SuspendHandler current;
    {
        std::lock_guard guard(g_handlerLock);
        current = handler();
    }
    return current ? current(hibernate, force, disableWakeEvents) : systemSuspend(hibernate);
}

void setSuspendHandler(SuspendHandler replacement) {
    std::lock_guard guard(g_handlerLock);
    handler() = std::move(replacement);
}

#ifdef KORVANE_UTILITY_HAVE_DBUS
bool requestSleepFromLoginManager(const QDBusConnection& bus, bool hibernate) {
    if (!bus.isConnected()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"),
        hibernate ? QStringLiteral("Hibernate") : QStringLiteral("Suspend"));
    call << false;  // interactive
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage;
}
#endif

}  // namespace korvane::utility
