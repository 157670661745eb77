/*
 * Turns one reading of the board into the text a scraper parses. metricsText starts with the
 * values that hold even when the board is silent, then adds the per-group results and, through
 * addValues, the decoded values, provided the board is up. Everything passes through one Families
 * object, which collects finished sample lines per family; its text() comes last and puts the
 * HELP, TYPE and UNIT lines before them. The requested format matters only in text(), so the code
 * that adds samples is the same for both.
 */
#include "metrics.h"

#include <cstdio>
#include <map>
#include <string_view>

namespace korvane::tool {

namespace {

// Put on only as text is built: the help table, the unit lookup and the map keys work with bare
// names, while sample names, family names and a state set's own label carry it.
constexpr const char* kPrefix = "korvane_";

// What each family holds, by its name without the prefix. A family's unit
// is the last word of its name where that is a base unit.
struct FamilyHelp {
    const char* name;
    const char* help;
};

// Looked up by exact name, with "_info" and unit suffixes included. A family without an entry is
// still written, with empty help text.
constexpr FamilyHelp kHelp[] = {
    {"up", "1 when the board's port opened and the board answered a query"},
    {"scrape_duration_seconds", "time korvane took to connect and read the board"},
    {"query_success", "1 when the group's query got the MCU's answer"},
    {"battery_pack_present", "1 when a battery pack answers through the relay"},
    {"bios_info", "the BIOS version of this PC, from its SMBIOS table"},
    {"version_info", "the MCU's firmware, hardware, DTP and boot loader versions and the PSE's firmware"},
    {"ignition", "1 when the vehicle's ignition is on"},
    {"supply_voltage_volts", "vehicle supply voltage"},
    {"input_frequency_hertz", "frequency on the frequency input"},
    {"system_temperature_celsius", "system temperature"},
    {"wwan_enabled", "1 when the WWAN module is powered"},
    {"wwan_wakeup_enabled", "1 when the WWAN module may wake the PC"},
    {"wifi_enabled", "1 when the WiFi module is switched on"},
    {"wifi_power", "1 when the WiFi module is powered"},
    {"bluetooth_enabled", "1 when the Bluetooth module is switched on"},
    {"gps_enabled", "1 when the GPS module is switched on"},
    {"usb_enabled", "1 when the USB switch is on"},
    {"sim_card", "the SIM socket the WWAN module uses"},
    {"watchdog_enabled", "1 when the watchdog runs"},
    {"watchdog_timeout_seconds", "watchdog timeout"},
    {"mdo_high", "1 when the digital output is high"},
    {"mdi_high", "1 when the digital input is high"},
    {"can_power", "1 when the CAN transceiver is powered"},
    {"led_on", "1 when the program LED is on"},
    {"wake_on_lan_enabled", "1 when wake-on-LAN is on"},
    {"external_12v_enabled", "1 when the external 12 V output is on"},
    {"power_type", "the power input type"},
    {"startup_shutdown_levels", "start-up and shut-down levels (12 V system / 24 V system)"},
    {"power_off_delay", "the power-off delay"},
    {"power_on_delay", "the power-on delay"},
    {"delay_off_enabled", "1 when the power-off delay is in use"},
    {"delay_on_enabled", "1 when the power-on delay is in use"},
    {"rtc_alarm_time_seconds", "RTC wake-up alarm time, after midnight"},
    {"rtc_alarm_enabled", "1 when the RTC wake-up alarm is switched on"},
    {"gsensor_counts", "acceleration in the G-sensor's raw counts"},
    {"pse_temperature_celsius", "PSE controller temperature"},
    {"poe_total_consumption", "total PoE power consumption (the MCU's unit)"},
    {"poe_port_powered", "1 when the PoE port is powered"},
    {"poe_port_link_status", "the PoE port's detection (bits 0 to 2) and classification (bits 4 to 6) code"},
    {"poe_port_consumption", "the PoE port's power consumption (the MCU's unit)"},
    {"pack_version_info", "the battery pack's firmware, hardware, DTP and boot loader versions"},
    {"pack_charge_state", "the backup battery's charge state"},
    {"pack_ignition", "1 when the battery pack sees the ignition on"},
    {"pack_supply_voltage_volts", "battery pack input voltage"},
    {"pack_temperature", "battery pack temperature (the pack's unit)"},
    {"pack_power_type", "the battery pack's power system"},
    {"pack_power_range", "the battery pack's voltage range (12 V high low / 24 V high low)"},
    {"pack_mdo_high", "1 when the battery pack's digital output is high"},
    {"pack_battery_voltage_volts", "smart battery voltage"},
    {"pack_battery_temperature_celsius", "smart battery temperature"},
    {"pack_battery_status", "smart battery status word"},
    {"pack_battery_capacity", "smart battery capacity"},
    {"pack_battery_current", "smart battery current (the pack's unit)"},
    {"pack_threshold_low_volts", "battery pack low voltage threshold"},
    {"pack_threshold_high_volts", "battery pack high voltage threshold"},
    {"pack_delay", "the battery pack's delay time"},
    {"pack_delay_now", "the battery pack's delay time running now (the pack's unit)"},
};

// OpenMetrics demands that a declared unit be the end of the family's name, so the unit is read
// off the name: "supply_voltage_volts" gives "volts", while "gsensor_counts" gives none.
constexpr const char* kUnits[] = {"volts", "celsius", "hertz", "seconds"};

bool endsWith(std::string_view text, std::string_view end) {
    // Strictly longer: a name that consists of the suffix alone does not match, so something is
    // left when the suffix is cut off.
    return text.size() > end.size() && text.substr(text.size() - end.size()) == end;
}

std::string helpOf(const std::string& name) {
    for (const FamilyHelp& h : kHelp) {
        if (name == h.name) return h.help;
    }
    return "";
}

std::string unitOf(const std::string& name) {
    for (const char* unit : kUnits) {
        if (endsWith(name, std::string("_") + unit)) return unit;
    }
    return "";
}

// Decides the TYPE line in OpenMetrics; the Prometheus format writes a gauge for each of them.
enum class Type { Gauge, StateSet, Info };

struct Family {
    Type type = Type::Gauge;
    // Complete sample lines without their line feed, which text() appends.
    std::vector<std::string> samples;
};

// A label value with backslash, quote and line feed escaped.
std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        // A line feed must become the two characters backslash and n, since a raw one would end
        // the sample line; the other two characters just get a backslash in front.
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

std::string label(const std::string& name, const std::string& value) { return name + "=\"" + escaped(value) + "\""; }

// The comma goes in only between two non-empty parts, so a field without labels leaves no stray
// comma in the braces.
std::string joined(const std::string& a, const std::string& b) { return a.empty() || b.empty() ? a + b : a + "," + b; }

// Families in the order first met, by their name without the prefix; the
// formats want each family's samples together.
class Families {
public:
    explicit Families(MetricsFormat format) : format_(format) {}

    Family& get(const std::string& name, Type type) {
        // try_emplace leaves an existing family alone, so the type given at the first call stays
        // and later calls' types are ignored.
        auto [at, added] = byName_.try_emplace(name, Family{type, {}});
        if (added) order_.push_back(name);
        return at->second;
    }

    // name: as the family's; labels "" for none.
    void add(const std::string& name, Type type, const std::string& labels, const std::string& value) {
        const std::string full = kPrefix + name;
        get(name, type).samples.push_back(labels.empty() ? full + " " + value : full + "{" + labels + "} " + value);
    }

    std::string text() const {
        const bool open = format_ == MetricsFormat::OpenMetrics;
        std::string out;
        for (const std::string& name : order_) {
            const Family& f = byName_.at(name);
            // An OpenMetrics info family is named without the _info of its
            // samples; the Prometheus format knows no info type: a gauge.
            std::string family = kPrefix + name;
            // Cuts the 5 characters of "_info": korvane_version_info is declared as
            // korvane_version, while its samples keep the full name. An Info family's name must
            // therefore end in "_info". The help lookup below uses the uncut name.
            if (open && f.type == Type::Info) family.resize(family.size() - 5);
            const char* type = !open || f.type == Type::Gauge ? "gauge" : f.type == Type::Info ? "info" : "stateset";
            out += "# HELP " + family + " " + helpOf(name) + "\n";
            out += "# TYPE " + family + " " + type + "\n";
            const std::string unit = unitOf(name);
            if (open && !unit.empty()) out += "# UNIT " + family + " " + unit + "\n";
            for (const std::string& s : f.samples) out += s + "\n";
        }
        // The end marker has to be the last line; an OpenMetrics parser takes text without it as
        // cut short.
        if (open) out += "# EOF\n";
        return out;
    }

private:
    MetricsFormat format_;
    std::map<std::string, Family> byName_;
    std::vector<std::string> order_;
};

std::string number(double value) {
    char text[32];
    // Up to nine significant digits without trailing zeros, so 12.5 is written as "12.5"; the
    // longest result, with sign and exponent, fits the buffer.
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// Seconds after midnight for a time of day, volts for volts, the number
// itself otherwise.
std::string metricValue(const Field& field, int value) {
    // A time is packed with the hour from bit 16 up, the minute in bits 8 to 15 and the second in
    // bits 0 to 7: 0x061E0F is 06:30:15, giving 21600 + 1800 + 15 = 23415.
    if (field.kind == Kind::Time) return std::to_string((value >> 16) * 3600 + ((value >> 8) & 0xFF) * 60 + (value & 0xFF));
    if (field.kind == Kind::Volts) return number(static_cast<double>(value) / field.scale);
    return std::to_string(value);
}

void addValues(Families& families, const std::vector<Line>& lines) {
    std::map<std::string, std::string> infoLabels;  // labels of each info family, in order met
    std::vector<std::string> infoOrder;
    for (const Line& line : lines) {
        // A failed reading leaves its samples out instead of writing a made-up 0; the group's
        // query_success tells why they are absent.
        if (!line.reading->ok()) continue;
        const Field& field = line.field.field();
        const int value = line.reading->values[static_cast<size_t>(line.field.index)];
        const std::string name = field.metric;
        if (endsWith(name, "_info")) {
            // Claims the family's place in the output order now, although its one sample is added
            // only after the loop.
            families.get(name, Type::Info);
            // Must come before the next line, whose operator[] creates the entry and would make
            // every name look already met.
            if (!infoLabels.count(name)) infoOrder.push_back(name);
            // Several lines share one info sample, each adding a label. Here field.labels is the
            // bare label name, whereas the branches below use it as finished label text.
            infoLabels[name] = joined(infoLabels[name], label(field.labels, valueText(field, value)));
        } else if (field.kind == Kind::Choice && !isTwoState(field)) {
            // A state set: one sample per state, 1 for the one the board holds.
            for (const Choice& c : field.choices) {
                // OpenMetrics wants the state in a label named like the family itself. A value
                // that matches no choice gives 0 for every state.
                families.add(name, Type::StateSet, joined(field.labels, label(kPrefix + name, c.text)),
                             c.value == value ? "1" : "0");
            }
        } else {
            // Two-state choices come here too and are written as their plain number.
            families.add(name, Type::Gauge, field.labels, metricValue(field, value));
        }
    }
    // Only now are the labels complete. The information sits in them, so the value is the constant
    // 1.
    for (const std::string& name : infoOrder) families.add(name, Type::Info, infoLabels[name], "1");
}

}  // namespace

std::string metricsText(MetricsFormat format, const MetricsInput& input) {
    Families families(format);
    bool answered = false;
    if (input.groups != nullptr) {
        for (const Reading& r : *input.groups) answered = answered || r.ok();
    }
    // answered can be true only when groups is set, so up also guards the dereference of groups
    // below.
    const bool up = input.connected && answered;
    families.add("up", Type::Gauge, "", up ? "1" : "0");
    families.add("scrape_duration_seconds", Type::Gauge, "", number(input.scrapeSeconds));
    if (input.bios != nullptr) families.add("bios_info", Type::Info, label("version", *input.bios), "1");
    if (up) {
        for (const Reading& r : *input.groups) {
            families.add("query_success", Type::Gauge, label("group", r.group->name), r.ok() ? "1" : "0");
        }
        families.add("battery_pack_present", Type::Gauge, "", input.packAnswers ? "1" : "0");
        // With the board down these families are missing altogether, so a scraper sees no value
        // rather than an old or zero one.
        if (input.lines != nullptr) addValues(families, *input.lines);
    }
    return families.text();
}

}  // namespace korvane::tool
