/*
 * Finds a known word for a mistyped one: nearestWord lowers the input's case, scores each
 * candidate 1 if the input begins it, else by editDistance, and keeps the lowest score under 3.
 */
#include "nearest_word.h"

#include <algorithm>
#include <cctype>

namespace korvane::tool {

namespace {

// The edits that turn a into b (Levenshtein's distance).
size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            // From j on, row still holds the costs for the previous letter of a; diagonal keeps
            // the old row[j - 1], already overwritten.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

std::string nearestWord(const std::string& word, const std::vector<std::string>& known) {
    std::string lower = word;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string nearest;
    size_t best = 3;  // more edits than two suggest nothing
    for (const std::string& candidate : known) {
        const size_t d = !lower.empty() && candidate.rfind(lower, 0) == 0 ? 1 : editDistance(lower, candidate);
        // Strictly less, so the first of equally near candidates stays.
        if (d < best) {
            best = d;
            nearest = candidate;
        }
    }
    return nearest;
}

}  // namespace korvane::tool
