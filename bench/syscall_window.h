// System calls per request, counted under strace (tools/bench runs the
// benchmark's --syscalls mode as `strace -f`): the benchmark marks where the
// requests of one figure begin and end, and names the threads that belong to
// the peer (the simulated board, the reference's server), whose calls are not
// the library's. A mark is a write to descriptor -1: it fails at once and
// shows in strace's output with its text.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace korvane::bench {

// The ids of this process's threads now.
std::vector<int> threadIds();

// The ids in `after` that are not in `before`.
std::vector<int> newThreads(const std::vector<int>& before, const std::vector<int>& after);

// Runs `requests` calls of request() spread over `callers` threads between
// two marks; label names the figure, peers the threads to leave out.
void countedWindow(const std::string& label, const std::vector<int>& peers, int requests, int callers,
                   const std::function<bool()>& request);

}  // namespace korvane::bench
