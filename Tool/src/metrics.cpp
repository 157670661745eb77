#include "metrics.h"

#include <map>

namespace korvane::tool {

namespace {

struct Family {
    std::string type, help;
    std::vector<std::string> samples;
};

// Families in the order first met; the format wants each family's samples together.
class Families {
public:
    Family& get(const std::string& name, const char* type, const std::string& help) {
        auto [at, added] = byName_.try_emplace(name, Family{type, help, {}});
        if (added) order_.push_back(name);
        return at->second;
    }
    void print(std::FILE* out) const {
        for (const std::string& name : order_) {
            const Family& f = byName_.at(name);
            if (!f.help.empty()) std::fprintf(out, "# HELP %s %s\n", name.c_str(), f.help.c_str());
            std::fprintf(out, "# TYPE %s %s\n", name.c_str(), f.type.c_str());
            for (const std::string& s : f.samples) std::fprintf(out, "%s\n", s.c_str());
        }
        std::fprintf(out, "# EOF\n");
    }

private:
    std::map<std::string, Family> byName_;
    std::vector<std::string> order_;
};

// A label value with backslash, quote and line feed escaped.
std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::string sample(const std::string& name, const std::string& labels, const std::string& value) {
    return labels.empty() ? name + " " + value : name + "{" + labels + "} " + value;
}

// Seconds after midnight for a time of day, the number itself otherwise.
std::string metricValue(const Field& field, int value) {
    if (field.kind == Kind::Time)
        return std::to_string((value >> 16) * 3600 + ((value >> 8) & 0xFF) * 60 + (value & 0xFF));
    return jsonValue(field, value).dump();
}

}  // namespace

void printMetrics(std::FILE* out, bool up, const std::vector<Line>& lines, const std::vector<Reading>& groups,
                  bool packAnswers, const std::string* bios) {
    Families families;
    families.get("korvane_up", "gauge", "1 when the board's port opened and the board answered")
        .samples.push_back(sample("korvane_up", "", "0"));
    bool answered = false;
    for (const Reading& r : groups) answered = answered || r.ok();
    if (!up || !answered) {
        families.print(out);
        return;
    }
    families.get("korvane_up", "gauge", "").samples.back() = sample("korvane_up", "", "1");

    Family& success = families.get("korvane_query_success", "gauge", "1 when the group's query succeeded");
    for (const Reading& r : groups) {
        success.samples.push_back(
            sample("korvane_query_success", std::string("group=\"") + r.group->name + "\"", r.ok() ? "1" : "0"));
    }
    families.get("korvane_battery_pack_present", "gauge", "1 when a battery pack answers")
        .samples.push_back(sample("korvane_battery_pack_present", "", packAnswers ? "1" : "0"));
    for (const Line& line : lines) {
        if (!line.reading->ok()) continue;
        const Field& field = line.field.field();
        const std::string name = std::string("korvane_") + field.metric;
        families.get(name, "gauge", "")
            .samples.push_back(sample(name, field.labels,
                                      metricValue(field, line.reading->values[static_cast<size_t>(line.field.index)])));
    }
    if (bios != nullptr) {
        families.get("korvane_bios", "info", "the BIOS version of this PC")
            .samples.push_back(sample("korvane_bios_info", "version=\"" + escaped(*bios) + "\"", "1"));
    }
    families.print(out);
}

}  // namespace korvane::tool
