#include "ui/ui_thread.h"

#include <QCoreApplication>

namespace korvane::utility {

bool postToUiThread(std::function<void()> work) {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) return false;
    // Work handed to the application object runs on its thread; what is
    // still queued when the object goes is deleted with it, never run.
    return QMetaObject::invokeMethod(application, std::move(work), Qt::QueuedConnection);
}

}  // namespace korvane::utility
