#include "console/trace_console_window.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QScrollBar>
#include <QTextCursor>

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
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(clean);
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

}  // namespace korvane::utility
