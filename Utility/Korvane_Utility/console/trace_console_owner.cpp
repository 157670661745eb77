#include "console/trace_console_owner.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QStringDecoder>

#include <csignal>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "console/trace_console_window.h"

namespace korvane::utility {

namespace {

// What the console keeps while it has no window to show it in.
constexpr qsizetype kPendingLimit = 1 << 20;

CTraceConsoleOwner* g_active = nullptr;

bool isOpen(int fd) { return fcntl(fd, F_GETFD) >= 0; }

void putNullOn(int fd) {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0) return;
    if (null != fd) {
        ::dup2(null, fd);
        ::close(null);
    }
}

}  // namespace

CTraceConsoleOwner::CTraceConsoleOwner() {
    // A terminal that went away must not end the program when the trace is
    // passed on to it.
    std::signal(SIGPIPE, SIG_IGN);
    capture();
    g_active = this;
}

CTraceConsoleOwner::~CTraceConsoleOwner() {
    if (g_active == this) g_active = nullptr;
    std::fflush(stdout);
    if (readEnd_ >= 0) {
        // Standard output goes back where it was; the pump drains what is
        // still in the pipe and ends.
        if (original_ >= 0) {
            ::dup2(original_, STDOUT_FILENO);
        } else {
            putNullOn(STDOUT_FILENO);
        }
        const char stop = 0;
        while (::write(wake_[1], &stop, 1) < 0 && errno == EINTR) {
        }
        if (pump_.joinable()) pump_.join();
    }
    for (int fd : {readEnd_, wake_[0], wake_[1], original_}) {
        if (fd >= 0) ::close(fd);
    }
    // The window is a widget: it may only go while the application exists.
    if (window_ != nullptr && QCoreApplication::instance() != nullptr) closeWindow();
}

void CTraceConsoleOwner::capture() {
    std::fflush(stdout);
    if (isOpen(STDOUT_FILENO)) {
        original_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    } else {
        putNullOn(STDOUT_FILENO);  // so that the pipe cannot land on it
    }
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    if (::pipe2(wake_, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        wake_[0] = wake_[1] = -1;
        return;
    }
    ::fcntl(out[0], F_SETFL, ::fcntl(out[0], F_GETFL) | O_NONBLOCK);
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[1]);
    readEnd_ = out[0];
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    pump_ = std::thread([this] { pump(); });
}

void CTraceConsoleOwner::pump() {
    QStringDecoder decoder(QStringDecoder::Utf8);
    char buffer[4096];
    bool stopping = false;
    for (;;) {
        if (!stopping) {
            pollfd fds[2] = {{readEnd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            stopping = (fds[1].revents & POLLIN) != 0;
        }
        const ssize_t got = ::read(readEnd_, buffer, sizeof buffer);
        if (got > 0) {
            passOn(buffer, static_cast<size_t>(got));
            post(decoder(QByteArrayView(buffer, got)));
            continue;
        }
        if (got == 0) return;  // every writer has closed its end
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return;
        // The pipe is empty for now: wait for more, unless asked to stop.
        if (stopping) return;
    }
}

void CTraceConsoleOwner::passOn(const char* bytes, size_t count) {
    while (original_ >= 0 && count > 0) {
        const ssize_t n = ::write(original_, bytes, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the original output is gone: the console alone goes on
        bytes += n;
        count -= static_cast<size_t>(n);
    }
}

void CTraceConsoleOwner::post(const QString& text) {
    std::lock_guard guard(lock_);
    pending_ += text;
    if (pending_.size() > kPendingLimit) pending_.remove(0, pending_.size() - kPendingLimit / 2);
    if (window_ != nullptr && !flushQueued_) {
        flushQueued_ = true;
        // Runs on the window's thread; dropped if the window is gone by then.
        QMetaObject::invokeMethod(window_, [this] { flushToWindow(); }, Qt::QueuedConnection);
    }
}

void CTraceConsoleOwner::flushToWindow() {
    QString text;
    {
        std::lock_guard guard(lock_);
        text.swap(pending_);
        flushQueued_ = false;
    }
    if (window_ != nullptr) window_->appendTrace(text);
}

void CTraceConsoleOwner::showWindow() {
    if (window_ == nullptr) {
        auto* window = new CTraceConsoleWindow;
        {
            std::lock_guard guard(lock_);
            window_ = window;
        }
        window->show();
    } else {
        // Asked for again: it may be closed, minimised or behind the main
        // window.
        window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
        window_->show();
        window_->raise();
        window_->activateWindow();
    }
    flushToWindow();
}

void CTraceConsoleOwner::closeWindow() {
    CTraceConsoleWindow* window = nullptr;
    {
        std::lock_guard guard(lock_);
        window = window_;
        window_ = nullptr;
        flushQueued_ = false;
    }
    delete window;
}

void CTraceConsoleOwner::clear() {
    {
        std::lock_guard guard(lock_);
        pending_.clear();
    }
    if (window_ != nullptr) window_->clear();
}

CTraceConsoleOwner* CTraceConsoleOwner::active() { return g_active; }

void clearTraceConsole() {
    if (CTraceConsoleOwner* owner = CTraceConsoleOwner::active()) owner->clear();
}

void showTraceConsole() {
    if (CTraceConsoleOwner* owner = CTraceConsoleOwner::active()) owner->showWindow();
}

}  // namespace korvane::utility
