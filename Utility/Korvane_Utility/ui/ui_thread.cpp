#include "ui/ui_thread.h"

#include <QCoreApplication>
#include <QThread>

namespace korvane::utility {

bool runOnUiThread(const std::function<void()>& work) {
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) return false;
    // A blocking hand-over to the thread itself would wait for ever.
    if (QThread::currentThread() == application->thread()) {
        work();
        return true;
    }
    // The application object lives as long as the user-interface thread
    // serves events, so the work is never handed to an object that is gone.
    return QMetaObject::invokeMethod(application, work, Qt::BlockingQueuedConnection);
}

}  // namespace korvane::utility
