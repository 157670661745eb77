// The trace console's window: a read-only, monospaced text window of its own
// that shows what the process writes to standard output.
#pragma once

#include <QPlainTextEdit>

namespace korvane::utility {

class CTraceConsoleWindow : public QPlainTextEdit {
    Q_OBJECT
public:
    // Like a console's screen buffer, the window keeps the latest lines only.
    static constexpr int kMaximumLines = 9000;

    explicit CTraceConsoleWindow(QWidget* parent = nullptr);

    // Appends text at the end; a view at the end stays there, one scrolled
    // back stays on its lines. Carriage returns are dropped: the trace ends
    // its lines with "\r\n".
    void appendTrace(const QString& text);
};

}  // namespace korvane::utility
