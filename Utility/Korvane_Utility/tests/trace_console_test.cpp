// The trace console: what the process writes to standard output, the
// library's frame trace included, shows in the console window and still
// reaches the original standard output; "Save" clears the window.
#include <QFontMetrics>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QWheelEvent>
#include <QTest>
#include <QTextCursor>
#include <QTimer>

#include <cstdio>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "Korvane.h"
#include "console/trace_console_owner.h"
#include "console/trace_console_window.h"
#include "dialog/dialog_builder.h"
#include "support/qt_test_main.h"
#include "support/utility_session.h"

using namespace korvane::utility;
using namespace korvane::utility::testing;

namespace {

// Points standard output at a file from construction to destruction; the
// file's text is what "the terminal" saw.
class OutputFile {
public:
    OutputFile() {
        std::fflush(stdout);
        char path[] = "/tmp/korvane-console-XXXXXX";
        file_ = mkstemp(path);
        unlink(path);
        saved_ = dup(STDOUT_FILENO);
        dup2(file_, STDOUT_FILENO);
    }
    ~OutputFile() {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        close(file_);
    }
    std::string text() const {
        std::string out;
        char buffer[4096];
        off_t at = 0;
        for (ssize_t n; (n = pread(file_, buffer, sizeof buffer, at)) > 0; at += n) out.append(buffer, size_t(n));
        return out;
    }

private:
    int file_ = -1;
    int saved_ = -1;
};

QString consoleText(const CTraceConsoleOwner& owner) { return owner.window()->toPlainText(); }

// The program as it runs: the console, shown, captures standard output
// before the main window connects.
struct ConsoleAndWindow {
    OutputFile terminal;
    CTraceConsoleOwner owner;
    UtilitySession session;
    ConsoleAndWindow() { owner.showWindow(); }
    // Shows the main window and waits for its first page's reads.
    bool start() {
        session.start();
        return session.waitForFirstPolling();
    }
};

}  // namespace

class TraceConsoleTest : public QObject {
    Q_OBJECT
private slots:
    void showsStandardOutputAndPassesItOn();
    void showsTheLibraryTrace();
    void saveClearsTheConsole();
    void comesBackFromTheContextMenu();
    void staysUsableWhileTheMainWindowRuns();
    void keepsAScrolledBackView_data();
    void keepsAScrolledBackView();
};

void TraceConsoleTest::showsStandardOutputAndPassesItOn() {
    OutputFile terminal;
    {
        CTraceConsoleOwner owner;
        QVERIFY(owner.capturing());
        std::printf("before the window\r\n");  // unbuffered: no flush needed
        owner.showWindow();
        QVERIFY(owner.window()->isReadOnly());
        QVERIFY(owner.window()->isWindow());
        const QFontMetrics metrics(owner.window()->font());
        QCOMPARE(metrics.horizontalAdvance(QStringLiteral("iiii")), metrics.horizontalAdvance(QStringLiteral("MMMM")));

        const char raw[] = "written to the descriptor\n";
        QCOMPARE(write(STDOUT_FILENO, raw, sizeof raw - 1), ssize_t(sizeof raw - 1));
        std::printf("Write => %02x %02x\r\n", 0xf1, 0xf2);
        // In order, without the carriage returns (the test log may add
        // lines of its own around them).
        QTRY_VERIFY(consoleText(owner).contains(QStringLiteral("Write => f1 f2")));
        QVERIFY(consoleText(owner).contains(
            QStringLiteral("before the window\nwritten to the descriptor\nWrite => f1 f2\n")));
    }
    std::printf("after the console\n");
    const QString seen = QString::fromStdString(terminal.text());
    QVERIFY2(seen.contains(QStringLiteral("before the window\r\nwritten to the descriptor\nWrite => f1 f2\r\n")),
             qPrintable(seen));
    QVERIFY(seen.endsWith(QStringLiteral("after the console\n")));
}

void TraceConsoleTest::showsTheLibraryTrace() {
    KORVANE_REQUIRE_PRIVATE_DEV();
    OutputFile terminal;
    CTraceConsoleOwner owner;  // before the library connects, as in the program
    owner.showWindow();
    {
        UtilitySession session;
        session.start();
        QVERIFY(session.waitForFirstPolling());
    }
    QTRY_VERIFY(consoleText(owner).contains(QStringLiteral("Write => f1 00 02 01")));
    QVERIFY(consoleText(owner).contains(QStringLiteral("Connect to COM6.")));
    QVERIFY(consoleText(owner).contains(QStringLiteral("Read  <= ")));
}

void TraceConsoleTest::saveClearsTheConsole() {
    KORVANE_REQUIRE_PRIVATE_DEV();
    ConsoleAndWindow program;
    QVERIFY(program.start());
    CTraceConsoleOwner& owner = program.owner;
    UtilitySession& session = program.session;
    QTRY_VERIFY(!consoleText(owner).isEmpty());
    QTest::qWait(100);  // the last trace lines of the sequence arrive
    session.clearRequests();
    session.window().statusLine().setText(QStringLiteral("unchanged"));

    QTest::mouseClick(controlOf<QPushButton>(session.window(), 1002), Qt::LeftButton);

    QCOMPARE(consoleText(owner), QString());
    QCOMPARE(session.window().statusLine().text(), QStringLiteral("unchanged"));
    QTest::qWait(200);
    QVERIFY(session.requests().empty());
    QVERIFY(session.messageBoxes().boxes().isEmpty());

    std::printf("after Save\n");
    QTRY_VERIFY(consoleText(owner).contains(QStringLiteral("after Save\n")));
    QVERIFY(!consoleText(owner).contains(QStringLiteral("Write => ")));  // the earlier trace is gone
}

// Closing the console only hides it: it goes on capturing, and the main
// window's context menu brings it back with everything written meanwhile.
void TraceConsoleTest::comesBackFromTheContextMenu() {
    KORVANE_REQUIRE_PRIVATE_DEV();
    ConsoleAndWindow program;
    QVERIFY(program.start());
    CTraceConsoleOwner& owner = program.owner;
    UtilitySession& session = program.session;
    QVERIFY(QTest::qWaitForWindowActive(&session.window()));
    QVERIFY(owner.window()->close());
    QVERIFY(!owner.window()->isVisible());
    QTest::qWait(100);  // the last trace lines of the sequence arrive

    owner.clear();
    std::printf("while hidden\n");
    session.clearRequests();
    QTest::mouseClick(session.button(0, 1045), Qt::LeftButton);  // "Update" reads four values
    QCOMPARE(session.requests().size(), size_t(4));
    QTest::qWait(100);

    const QStringList entries = useContextMenu(session.window(), QStringLiteral("Show Trace Console"));
    QCOMPARE(entries, (QStringList{QStringLiteral("&About Korvane_Utility..."), QStringLiteral("Show Trace Console")}));
    QVERIFY(owner.window()->isVisible());
    QTRY_VERIFY(consoleText(owner).contains(QStringLiteral("while hidden\n")));
    QCOMPARE(consoleText(owner).count(QStringLiteral("Write => f1 00 02")), 4);
    QVERIFY(session.window().isVisible());

    // Shown again, it still shows what comes.
    std::printf("shown again\n");
    QTRY_VERIFY(consoleText(owner).endsWith(QStringLiteral("shown again\n")));
}

// The main window runs modally; the console beside it still takes the
// mouse (a double click selects a word of the trace).
void TraceConsoleTest::staysUsableWhileTheMainWindowRuns() {
    KORVANE_REQUIRE_PRIVATE_DEV();
    ConsoleAndWindow program;
    CTraceConsoleOwner& owner = program.owner;
    std::printf("Selectable\n");
    QTRY_VERIFY(consoleText(owner).contains(QStringLiteral("Selectable")));
    bool selected = false;
    QTimer::singleShot(0, [&] {
        CTraceConsoleWindow& console = *owner.window();
        QTextCursor start = console.textCursor();
        start.movePosition(QTextCursor::Start);
        console.setTextCursor(start);
        const QPoint word = console.viewport()->mapTo(&console, console.cursorRect().center() + QPoint(4, 0));
        // Through the window system, which drops the input of a blocked window.
        QTest::mouseDClick(console.windowHandle(), Qt::LeftButton, {}, word);
        selected = console.textCursor().hasSelection();
        program.session.window().reject();
    });
    program.session.window().exec();
    QVERIFY2(selected, "the console was blocked");
}

void TraceConsoleTest::keepsAScrolledBackView_data() {
    QTest::addColumn<int>("lines");  // before the reader scrolls back
    QTest::newRow("room for more") << 200;
    QTest::newRow("full: the oldest lines go") << CTraceConsoleWindow::kMaximumLines;
}

// The reader scrolls back with the wheel (or takes the scroll bar's thumb
// up); the lines that come meanwhile leave the view where it is, until the
// reader goes back to the end, which the view then follows again.
void TraceConsoleTest::keepsAScrolledBackView() {
    QFETCH(int, lines);
    CTraceConsoleWindow console;
    console.show();
    QVERIFY(QTest::qWaitForWindowExposed(&console));
    int next = 0;
    const auto append = [&](int count) {
        for (int i = 0; i < count; ++i) console.appendTrace(QStringLiteral("line %1\r\n").arg(next++));
    };
    const auto topLine = [&] { return console.cursorForPosition(QPoint(2, 2)).block().text(); };
    QScrollBar& bar = *console.verticalScrollBar();
    append(lines);
    QCOMPARE(bar.value(), bar.maximum());

    const QPoint middle = console.viewport()->rect().center();
    QWheelEvent up(middle, console.viewport()->mapToGlobal(middle), {}, {0, 120 * 20}, Qt::NoButton, {},
                   Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(console.viewport(), &up);
    QVERIFY(bar.value() < bar.maximum());
    const QString reading = topLine();
    append(150);
    QCOMPARE(topLine(), reading);
    QVERIFY(bar.value() < bar.maximum());

    bar.setValue(bar.maximum());
    append(3);
    QCOMPARE(bar.value(), bar.maximum());
    // The newest line is in view (the last block is the empty one after it).
    const QTextBlock newest = console.document()->lastBlock().previous();
    QCOMPARE(newest.text(), QStringLiteral("line %1").arg(next - 1));
    QVERIFY(console.viewport()->rect().contains(console.cursorRect(QTextCursor(newest))));
}

KORVANE_QTEST_MAIN(TraceConsoleTest)
#include "trace_console_test.moc"
