/*
 * The observer lives in a function-local static, empty until set, and showMessageBox() blocks in
 * exec() until the box closes.
 */
#include "ui/message_box.h"

#include <QApplication>
#include <QMessageBox>

namespace korvane::utility {

namespace {
MessageBoxObserver& observer() {
    static MessageBoxObserver current;
    return current;
}
}  // namespace

void showMessageBox(QWidget* owner, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QApplication::applicationName(), text, QMessageBox::Ok, owner);
    // Must come before exec(), which returns only after the box has closed.
    if (observer()) observer()(box);
    box.exec();
}

void setMessageBoxObserver(MessageBoxObserver replacement) { observer() = std::move(replacement); }

}  // namespace korvane::utility
