#include "startup/startup_messages.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace korvane::utility {

namespace {

QtMessageHandler g_previous = nullptr;
// What the platform plugins said while they tried: Qt's to tell, unless the
// start fails anyway.
QList<QByteArray> g_platformMessages;

// The display Qt tried: the X display, else the Wayland one.
QByteArray displayName() {
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const QByteArray value = qgetenv(variable);
        if (!value.isEmpty()) return value;
    }
    return QByteArrayLiteral("(none)");
}

void onStartupMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "Korvane_Utility: cannot open the display %s\n", displayName().constData());
        std::fflush(stderr);
        // Nothing that would need an orderly end was started yet.
        std::_Exit(1);
    }
    if (context.category != nullptr && std::strncmp(context.category, "qt.qpa", 6) == 0) {
        g_platformMessages.append(message.toLocal8Bit());
        return;
    }
    if (g_previous != nullptr) {
        g_previous(type, context, message);
    } else {
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    }
}

}  // namespace

CStartupMessages::CStartupMessages() : previous_(qInstallMessageHandler(onStartupMessage)) {
    g_previous = previous_;
}

CStartupMessages::~CStartupMessages() {
    qInstallMessageHandler(previous_);
    g_previous = nullptr;
    for (const QByteArray& message : g_platformMessages) std::fprintf(stderr, "%s\n", message.constData());
    g_platformMessages.clear();
}

}  // namespace korvane::utility
