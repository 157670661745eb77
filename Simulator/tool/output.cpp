#include "tool/output.h"

namespace korvane::sim::tool {

void Output::line(const std::string& text) {
    std::lock_guard lock(mutex_);
    std::fputs(text.c_str(), stream_);
    std::fputc('\n', stream_);
    std::fflush(stream_);
}

}  // namespace korvane::sim::tool
