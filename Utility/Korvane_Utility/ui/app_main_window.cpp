#include "ui/app_main_window.h"

#include <QPointer>
#include <QWidget>

namespace korvane::utility {

namespace {
// A guarded pointer: it turns null by itself when the window is destroyed.
QPointer<QWidget>& mainWindow() {
    static QPointer<QWidget> window;
    return window;
}
}  // namespace

QWidget* appMainWindow() { return mainWindow().data(); }

void setAppMainWindow(QWidget* window) { mainWindow() = window; }

}  // namespace korvane::utility
