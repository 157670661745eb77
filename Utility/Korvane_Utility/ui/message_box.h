// Message boxes: real Qt message boxes with an OK button and the
// application's name as caption, all shown through this one function.
//
// Tests watch them through the observer, which sees each box after it is set
// up and before it runs; the observer may close it (for instance by
// scheduling accept()), just as a user would.
#pragma once

#include <QString>

#include <functional>

class QMessageBox;
class QWidget;

namespace korvane::utility {

// Shows the box modally, owned by `owner` (may be null). Call it on the
// user-interface thread.
void showMessageBox(QWidget* owner, const QString& text);

using MessageBoxObserver = std::function<void(QMessageBox& box)>;

// Replaces the observer; an empty function removes it.
void setMessageBoxObserver(MessageBoxObserver observer);

}  // namespace korvane::utility
