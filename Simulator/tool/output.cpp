/*
 * Holds one mutex across the whole write, so a text of several lines stays together between
 * threads.
 */
#include "tool/output.h"

namespace korvane::sim::tool {

Output::Output(std::FILE* stream)
    : write_([stream](const std::string& text) {
          std::fputs(text.c_str(), stream);
          std::fflush(stream);
      }) {}

void Output::line(const std::string& text) {
    std::lock_guard lock(mutex_);
    write_(text + "\n");
}

}  // namespace korvane::sim::tool
