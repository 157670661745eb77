// The trace console owner: from its construction to its destruction
// everything the process writes to standard output (the library's frame
// trace included, which it opens on a duplicate of standard output when it
// connects) goes to the trace console window, and is still passed on to the
// original standard output, so that a terminal that started the program
// sees the trace too.
//
// Construct it before the library connects, show the window once a Qt
// application exists and close it before the application ends. Standard
// output is unbuffered while the owner exists, so each write appears at once.
#pragma once

#include <QString>

#include <mutex>
#include <thread>

namespace korvane::utility {

class CTraceConsoleWindow;

class CTraceConsoleOwner {
public:
    CTraceConsoleOwner();
    ~CTraceConsoleOwner();
    CTraceConsoleOwner(const CTraceConsoleOwner&) = delete;
    CTraceConsoleOwner& operator=(const CTraceConsoleOwner&) = delete;

    // False when standard output could not be captured (the program then
    // runs without a console).
    bool capturing() const { return readEnd_ >= 0; }

    // Creates and shows the window, with what was written so far; a window
    // that was closed (which only hides it) comes back to the front.
    void showWindow();
    void closeWindow();
    CTraceConsoleWindow* window() const { return window_; }

    // Clears the console window ("Save" in the main window).
    void clear();

    // The owner that exists at the moment, or null.
    static CTraceConsoleOwner* active();

private:
    void capture();
    void pump();
    void passOn(const char* bytes, size_t count);
    void post(const QString& text);
    void flushToWindow();

    int original_ = -1;  // the original standard output
    int readEnd_ = -1;   // the pipe that standard output now writes into
    int wake_[2] = {-1, -1};
    std::thread pump_;

    std::mutex lock_;  // guards pending_, flushQueued_ and window_ against the pump
    QString pending_;
    bool flushQueued_ = false;
    CTraceConsoleWindow* window_ = nullptr;
};

// Clears the console of the active owner, if there is one.
void clearTraceConsole();
// Shows the console window of the active owner, if there is one.
void showTraceConsole();

}  // namespace korvane::utility
