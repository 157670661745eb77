#include "ui/board_call.h"

#include "Korvane.h"
#include "ui/app_main_window.h"

#include <QApplication>
#include <QCursor>
#include <QEventLoop>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace korvane::utility {

namespace {

// The one thread that makes the calls: a queue of one job at a time.
class BoardThread {
public:
    ~BoardThread() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

    // Runs work there; done runs there too, right after it.
    void run(const std::function<void()>* work, std::function<void()> done) {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable()) thread_ = std::thread([this] { loop(); });
        work_ = work;
        done_ = std::move(done);
        wake_.notify_one();
    }

private:
    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || work_ != nullptr; });
            if (work_ == nullptr) return;
            const std::function<void()>* work = work_;
            std::function<void()> done = std::move(done_);
            work_ = nullptr;
            lock.unlock();
            (*work)();
            done();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    const std::function<void()>* work_ = nullptr;
    std::function<void()> done_;
    bool stop_ = false;
    std::thread thread_;
};

BoardThread& boardThread() {
    static BoardThread thread;
    return thread;
}

// Holds the user's input to the main window while a call waits, and gives
// it back, in order, once the call has returned. Other windows (the trace
// console) take their input as ever.
class InputHold : public QObject {
public:
    explicit InputHold(QWidget* window) : window_(window) {
        if (window_ != nullptr) QCoreApplication::instance()->installEventFilter(this);
    }
    ~InputHold() override {
        if (window_ != nullptr) QCoreApplication::instance()->removeEventFilter(this);
        // Posted now, they run from the event loop after the caller's routine.
        for (auto& [receiver, event] : held_) {
            if (receiver != nullptr) QCoreApplication::postEvent(receiver, event.release());
        }
    }

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        if (!isInput(event->type()) || !inWindow(receiver)) return false;
        held_.emplace_back(QPointer<QObject>(receiver), std::unique_ptr<QEvent>(event->clone()));
        return true;
    }

private:
    static bool isInput(QEvent::Type type) {
        switch (type) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
            case QEvent::KeyPress:
            case QEvent::KeyRelease:
            case QEvent::Wheel:
            case QEvent::Shortcut:
            case QEvent::ContextMenu:
            case QEvent::Close:
                return true;
            default:
                return false;
        }
    }

    // The receiver, or the widget it belongs to (a shortcut's), is part of
    // the main window.
    bool inWindow(QObject* receiver) const {
        for (QObject* object = receiver; object != nullptr; object = object->parent()) {
            if (auto* widget = qobject_cast<QWidget*>(object)) return widget->window() == window_;
        }
        return false;
    }

    QWidget* window_;
    std::vector<std::pair<QPointer<QObject>, std::unique_ptr<QEvent>>> held_;
};

bool g_waiting = false;
std::deque<std::function<void()>> g_afterWait;
bool g_lost = false;
BoardLinkObserver g_observer;

bool onUiThread() {
    const QCoreApplication* application = QCoreApplication::instance();
    return application != nullptr && QThread::currentThread() == application->thread() &&
           qobject_cast<const QApplication*>(application) != nullptr;
}

}  // namespace

void waitForBoard(const std::function<void()>& work) {
    if (g_waiting || !onUiThread()) {
        work();
        return;
    }
    g_waiting = true;
    QEventLoop loop;
    QEventLoop* target = &loop;  // lives until the quit below has run
    boardThread().run(&work, [target] {
        // Queued: the loop ends once it runs, even when it has not started yet.
        QMetaObject::invokeMethod(target, &QEventLoop::quit, Qt::QueuedConnection);
    });
    bool cursorShown = false;
    QTimer cursor;
    cursor.setSingleShot(true);
    QObject::connect(&cursor, &QTimer::timeout, &loop, [&cursorShown] {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        cursorShown = true;
    });
    cursor.start(kWaitCursorDelayMs);
    {
        const InputHold hold(appMainWindow());
        loop.exec();
    }
    cursor.stop();
    if (cursorShown) QApplication::restoreOverrideCursor();
    g_waiting = false;
    // What came meanwhile runs from the event loop, after the caller's
    // routine has ended.
    while (!g_afterWait.empty()) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(g_afterWait.front()),
                                  Qt::QueuedConnection);
        g_afterWait.pop_front();
    }
}

bool waitingForBoard() { return g_waiting; }

void afterBoardWait(std::function<void()> fn) {
    if (!g_waiting) {
        fn();
        return;
    }
    g_afterWait.push_back(std::move(fn));
}

void noteBoardResult(int result) {
    if (result == KORVANE_WRITE_FAILED) {
        const bool first = !g_lost;
        g_lost = true;
        if (g_observer.lost) g_observer.lost(first);
    } else if (result != KORVANE_WRITE_FAILED && result != KORVANE_NOT_CONNECTED && g_lost) {
        g_lost = false;
        if (g_observer.back) g_observer.back();
    }
}

bool boardLost() { return g_lost; }

void setBoardLinkObserver(BoardLinkObserver observer) { g_observer = std::move(observer); }

}  // namespace korvane::utility
