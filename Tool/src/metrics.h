// `korvane status --openmetrics`: the OpenMetrics text format, for
// node_exporter's textfile collector and any scraper of the format.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "readings.h"

namespace korvane::tool {

// One gauge family per kind of value, labels for port, module, axis and the
// like; korvane_up, a success gauge per group, whether a battery pack
// answers, the BIOS version as an info metric (bios null: not known), and
// "# EOF" at the end. With up false only korvane_up is written.
void printMetrics(std::FILE* out, bool up, const std::vector<Line>& lines, const std::vector<Reading>& groups,
                  bool packAnswers, const std::string* bios);

}  // namespace korvane::tool
