/*
 * Both functions look the edit field up again on each call, so no pointer is kept past the
 * window's life; without a window, writes are dropped and reads return an empty text.
 */
#include "ui/status_line.h"

#include <QLineEdit>

#include "dialog/dialog_builder.h"
#include "ui/app_main_window.h"

namespace korvane::utility {

namespace {
QLineEdit* statusEdit() {
    QWidget* window = appMainWindow();
    return window != nullptr ? controlOf<QLineEdit>(*window, kStatusLineId) : nullptr;
}
}  // namespace

void setStatusLine(const QString& text) {
    if (QLineEdit* edit = statusEdit()) edit->setText(text);
}

QString statusLine() {
    const QLineEdit* edit = statusEdit();
    return edit != nullptr ? edit->text() : QString();
}

}  // namespace korvane::utility
