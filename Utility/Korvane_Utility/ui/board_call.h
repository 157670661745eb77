// Library calls that wait for the board, made so that the windows stay
// alive meanwhile.
//
// boardCall(GetMCUVersion, &value) evaluates its arguments here, on the
// user-interface thread, then runs the export on the board thread while
// this thread goes on with a local event loop: windows repaint and resize,
// the trace console and the event log keep up. The user's input to the main
// window (keys, clicks, the close box) is held back until the call returns
// and then runs in order, as is every tick of the pages' timers, so that
// nothing else on the page runs in between and the requests keep their
// order and spacing on the line. After a moment of waiting the pointer
// shows a wait cursor.
//
// A call made while another one waits (from work handed over by an event
// callback), or without a running application, runs directly.
#pragma once

#include <functional>
#include <type_traits>
#include <utility>

namespace korvane::utility {

// How long a call waits before the wait cursor shows: a usual answer comes
// well before, so that polling does not make the pointer flicker.
inline constexpr int kWaitCursorDelayMs = 200;

// Runs work on the board thread and returns when it has ended.
void waitForBoard(const std::function<void()>& work);

// True while a call waits for the board.
bool waitingForBoard();

// Runs fn after the current wait ends (at once when none), once, in the
// order given: the page timers' ticks that came meanwhile.
void afterBoardWait(std::function<void()> fn);

// Every result of an export goes here. A -2 (the request could not be
// written: the board's line or its daemon is gone) tells the observer that
// the board is lost (first: not lost before); the next other result, that
// it is back.
void noteBoardResult(int result);
bool boardLost();

struct BoardLinkObserver {
    std::function<void(bool first)> lost;
    std::function<void()> back;
};
// Replaces the observer (the main window); an empty one removes it.
void setBoardLinkObserver(BoardLinkObserver observer);

template <typename Fn, typename... Args>
auto boardCall(Fn* fn, Args... args) {
    using Result = std::invoke_result_t<Fn*, Args...>;
    if constexpr (std::is_void_v<Result>) {
        waitForBoard([&] { fn(args...); });
    } else {
        Result result{};
        waitForBoard([&] { result = fn(args...); });
        if constexpr (std::is_same_v<Result, int>) noteBoardResult(result);
        return result;
    }
}

}  // namespace korvane::utility
