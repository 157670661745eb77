#include "console/trace_console_window.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QScrollBar>
#include <QTextCursor>

#include <algorithm>

#include "ui/app_icon.h"

namespace korvane::utility {

CTraceConsoleWindow::CTraceConsoleWindow(QWidget* parent) : QPlainTextEdit(parent) {
    setWindowTitle(QCoreApplication::applicationFilePath());
    setWindowIcon(applicationIcon());
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setMaximumBlockCount(kMaximumLines);
    QFont monospaced = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    monospaced.setStyleHint(QFont::Monospace);
    monospaced.setFixedPitch(true);  // where the system has no fixed font, pick one by pitch
    setFont(monospaced);
    // About 80 columns by 25 lines.
    const QFontMetrics metrics(font());
    resize(metrics.horizontalAdvance(QLatin1Char('M')) * 82, metrics.lineSpacing() * 26);
}

void CTraceConsoleWindow::appendTrace(const QString& text) {
    QString clean = text;
    clean.remove(QLatin1Char('\r'));
    if (clean.isEmpty()) return;
    // As a terminal does: the view follows the end only while it is there.
    // A reader who scrolled back keeps the lines in view, also while the
    // oldest lines go to keep the window at its size.
    QScrollBar* bar = verticalScrollBar();
    const bool following = bar->value() == bar->maximum();
    const int firstLine = bar->value();
    const int linesBefore = document()->blockCount();
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(clean);
    if (following) {
        bar->setValue(bar->maximum());
    } else {
        const int added = clean.count(QLatin1Char('\n'));
        const int dropped = linesBefore + added - document()->blockCount();
        bar->setValue(std::max(0, firstLine - dropped));
    }
}

}  // namespace korvane::utility
