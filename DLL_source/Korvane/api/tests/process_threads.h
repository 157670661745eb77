// The number of threads this process has now, as the kernel lists them.
#pragma once

#include <dirent.h>

namespace korvane::testing {

inline int threadsOfProcess() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ++count;
        closedir(dir);
    }
    return count;
}

}  // namespace korvane::testing
