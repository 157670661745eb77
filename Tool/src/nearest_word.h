// "Did you mean": the known word nearest to a mistyped one, for the command
// words and the value names alike.
#pragma once

#include <string>
#include <vector>

namespace korvane::tool {

// The first of known that word begins, or that is at most two edits from it
// (letter case aside); empty when none is that near.
std::string nearestWord(const std::string& word, const std::vector<std::string>& known);

}  // namespace korvane::tool
