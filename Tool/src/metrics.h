// `korvane status --openmetrics`, `--prometheus` and `--textfile`: the
// board's values for a scraper. OpenMetrics 1.0 for scrapers of that
// format; the Prometheus text format (0.0.4) for what reads only that:
// node_exporter's textfile collector and promtool.
#pragma once

#include <string>
#include <vector>

#include "readings.h"

namespace korvane::tool {

enum class MetricsFormat { OpenMetrics, Prometheus };

struct MetricsInput {
    bool connected = false;              // the port opened
    const std::vector<Line>* lines = nullptr;      // the values to write (null: none)
    const std::vector<Reading>* groups = nullptr;  // a success gauge each (null: none)
    bool packAnswers = false;
    const std::string* bios = nullptr;   // the BIOS version (null: not known)
    double scrapeSeconds = 0;            // what connecting and reading took
};

// Every family with HELP (and TYPE, and UNIT in OpenMetrics): korvane_up (1
// when the port opened and the board answered a query), a success gauge per
// group, the scrape's duration, one gauge per kind of value in base units
// with labels for port, module, axis and the like, each choice as a state
// set (a gauge of 0 and 1 per state in the Prometheus format), the versions
// and the BIOS version as info metrics. OpenMetrics ends with "# EOF".
std::string metricsText(MetricsFormat format, const MetricsInput& input);

}  // namespace korvane::tool
