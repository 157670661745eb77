// The application's main window, as the pages reach it: registered by the
// application object before the window is shown, and gone (null) when the
// window is destroyed.
#pragma once

class QWidget;

namespace korvane::utility {

QWidget* appMainWindow();
void setAppMainWindow(QWidget* window);

}  // namespace korvane::utility
