#include "syscall_window.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace korvane::bench {

namespace {
void mark(const std::string& text) { (void)!write(-1, text.data(), text.size()); }
}  // namespace

std::vector<int> threadIds() {
    std::vector<int> ids;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ids.push_back(std::atoi(entry->d_name));
        closedir(dir);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<int> newThreads(const std::vector<int>& before, const std::vector<int>& after) {
    std::vector<int> added;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
    return added;
}

void countedWindow(const std::string& label, const std::vector<int>& peers, int requests, int callers,
                   const std::function<bool()>& request) {
    std::string peerList;
    for (const int id : peers) {
        if (!peerList.empty()) peerList += ',';
        peerList += std::to_string(id);
    }
    const int each = requests / callers;
    mark("bench-window begin " + label + " requests=" + std::to_string(each * callers) + " peers=" + peerList);
    // The threads start inside the window: a few calls each, against
    // hundreds of requests; a start signal would cost more (a spin of
    // yields, or futex calls of its own).
    std::vector<std::thread> threads;
    for (int c = 0; c < callers; ++c)
        threads.emplace_back([&] {
            for (int i = 0; i < each; ++i) request();
        });
    for (std::thread& t : threads) t.join();
    mark("bench-window end");
}

}  // namespace korvane::bench
