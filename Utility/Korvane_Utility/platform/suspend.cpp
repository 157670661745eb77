#include "platform/suspend.h"

#ifdef KORVANE_UTILITY_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusMessage>
#endif

namespace korvane::utility {

namespace {
SuspendHandler& handler() {
    static SuspendHandler current;
    return current;
}

bool systemSuspend(bool hibernate, bool force, bool) {
#ifdef KORVANE_UTILITY_HAVE_DBUS
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"),
        hibernate ? QStringLiteral("Hibernate") : QStringLiteral("Suspend"));
    // The argument is "interactive": whether the user may be asked.
    call << !force;
    const QDBusMessage reply = bus.call(call, QDBus::Block, 10000);
    return reply.type() == QDBusMessage::ReplyMessage;
#else
    (void)hibernate;
    (void)force;
    return false;
#endif
}
}  // namespace

bool setSuspendState(bool hibernate, bool force, bool disableWakeEvents) {
    const SuspendHandler& current = handler();
    return current ? current(hibernate, force, disableWakeEvents) : systemSuspend(hibernate, force, disableWakeEvents);
}

void setSuspendHandler(SuspendHandler replacement) { handler() = std::move(replacement); }

}  // namespace korvane::utility
