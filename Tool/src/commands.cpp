#include "commands.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <nlohmann/json.hpp>

#include "Korvane.h"
#include "events.h"
#include "metrics.h"
#include "platform.h"
#ifdef KORVANE_TOOL_HAVE_MQTT
#include "publish.h"
#endif
#include "readings.h"
#include "result_text.h"
#include "values.h"

#ifndef KORVANE_TOOL_VERSION
#define KORVANE_TOOL_VERSION "0"
#endif

namespace korvane::tool {

using nlohmann::json;

namespace {

void printJson(Context& context, const json& object) { std::fprintf(context.out, "%s\n", object.dump(2).c_str()); }

// A number of the command line: decimal, or hexadecimal with 0x.
int parseByteNumber(const std::string& text, int min, int max, const char* what) {
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 0);
    if (text.empty() || *end != '\0' || n < min || n > max || text[0] == '-' || text[0] == '+') {
        throw UsageError{std::string(what) + " '" + text + "' is not allowed: " + std::to_string(min) + " to " +
                         std::to_string(max) + " (decimal, or hexadecimal with 0x)"};
    }
    return static_cast<int>(n);
}

FieldRef knownField(const std::string& name) {
    const FieldRef ref = findField(name);
    if (ref.group == nullptr) throw UsageError{"no value is called '" + name + "'; `korvane list` names them"};
    return ref;
}

// ----------------------------------------------------------------- status, get

// The groups to read for these fields, each once, in the order met.
std::vector<Reading> readGroupsOf(const std::vector<FieldRef>& fields, bool probePack) {
    std::vector<Reading> readings;
    readings.reserve(fields.size());  // keeps probe valid
    const Reading* probe = nullptr;
    for (const FieldRef& ref : fields) {
        bool have = false;
        for (const Reading& r : readings) have = have || r.group == ref.group;
        if (have) continue;
        // Without a pack every relayed request waits 2000 ms for nothing: one
        // unanswered probe stands for the whole family.
        if (probePack && probe != nullptr && ref.group->family == probe->group->family &&
            probe->result == KORVANE_NO_ANSWER) {
            readings.push_back({ref.group, probe->result, std::vector<int>(ref.group->fields.size(), 0)});
            continue;
        }
        readings.push_back(readGroup(*ref.group));
        if (probePack && probe == nullptr && ref.group->route == Route::Relay) probe = &readings.back();
    }
    return readings;
}

std::vector<Line> linesOf(const std::vector<FieldRef>& fields, const std::vector<Reading>& readings) {
    std::vector<Line> lines;
    for (const FieldRef& ref : fields) {
        for (const Reading& r : readings) {
            if (r.group == ref.group) lines.push_back({ref, &r});
        }
    }
    return lines;
}

int failureStatus(const std::vector<Reading>& readings) {
    for (const Reading& r : readings) {
        if (!r.ok()) return kExitFailed;
    }
    return kExitDone;
}

const std::string kNoBiosText = "the BIOS version could not be read from this PC's SMBIOS table";

std::string biosVersion(bool* ok) {
    char buffer[1000] = {};
    *ok = Get_BIOS_Version(buffer, sizeof buffer);
    return *ok ? buffer : "";
}

class Status : public Command {
public:
    int run(Context& context) override {
        const BoardStatus status = readStatus();
        if (context.options.openMetrics) {
            printMetrics(context.out, true, status.lines, status.counted, status.packAnswers,
                         status.biosOk ? &status.bios : nullptr);
        } else if (context.options.json) {
            printJson(context, statusJson(status));
        } else {
            const int width = printText(context.out, status.lines, true);
            if (!status.packAnswers) {
                std::fprintf(context.out, "%s\n  none answers: %s\n", kBatteryPackFamily,
                             resultText(KORVANE_NO_ANSWER, Request::Relay).c_str());
            }
            std::fprintf(context.out, "BIOS\n  %-*s  %s\n", width, "bios.version",
                         status.biosOk ? status.bios.c_str() : ("? " + kNoBiosText).c_str());
        }
        return status.exitStatus();
    }
};

class Get : public Command {
public:
    explicit Get(const std::vector<std::string>& names) {
        if (names.empty()) throw UsageError{"get needs at least one NAME; `korvane list` names them"};
        for (const std::string& name : names) fields_.push_back(knownField(name));
    }
    int run(Context& context) override {
        const std::vector<Reading> readings = readGroupsOf(fields_, false);
        const std::vector<Line> lines = linesOf(fields_, readings);
        if (context.options.json) {
            printJson(context, linesJson(lines));
        } else {
            printText(context.out, lines, false);
        }
        return failureStatus(readings);
    }

private:
    std::vector<FieldRef> fields_;
};

// ----------------------------------------------------------------------- set

struct Assignment {
    FieldRef field;
    int value = 0;
};

// NAME=VALUE, checked against what a set of that field accepts.
Assignment parseAssignment(const std::string& text) {
    const size_t eq = text.find('=');
    if (eq == std::string::npos) throw UsageError{"'" + text + "' is not NAME=VALUE"};
    Assignment a{knownField(text.substr(0, eq))};
    const Field& field = a.field.field();
    if (a.field.group->write == nullptr)
        throw UsageError{std::string(field.name) + " is reported by the board, not set"};
    const std::string why = parseValue(field, text.substr(eq + 1), &a.value);
    if (!why.empty()) throw UsageError{"'" + text + "' is not allowed: " + why};
    return a;
}

class Set : public Command {
public:
    explicit Set(const std::vector<std::string>& args) {
        if (args.empty()) throw UsageError{"set needs at least one NAME=VALUE; `korvane list` names them"};
        for (const std::string& arg : args) assignments_.push_back(parseAssignment(arg));
    }
    int run(Context& context) override {
        std::vector<const Group*> order;
        for (const Assignment& a : assignments_) {
            bool have = false;
            for (const Group* g : order) have = have || g == a.field.group;
            if (!have) order.push_back(a.field.group);
        }
        // Each group: read, change the fields named, write back, read again.
        std::vector<Reading> after;
        after.reserve(order.size());
        std::vector<Line> lines;
        int status = kExitDone;
        for (const Group* group : order) {
            const Request request = group->route == Route::Relay ? Request::RelaySet : Request::Set;
            const Reading before = readGroup(*group);
            std::string failure;
            int code = 0;
            if (!before.ok()) {
                code = before.result;
                failure = "not set: reading it first failed: " +
                          resultText(code, group->route == Route::Relay ? Request::Relay : Request::Get);
            } else {
                int values[kMaxFields] = {};
                std::copy(before.values.begin(), before.values.end(), values);
                unsigned changed = 0;
                for (const Assignment& a : assignments_) {
                    if (a.field.group != group) continue;
                    values[a.field.index] = a.value;
                    changed |= 1u << a.field.index;
                }
                code = group->write(values, changed);
                if (code != KORVANE_OK) failure = "not set: " + resultText(code, request);
            }
            after.push_back(before.ok() ? readGroup(*group) : before);
            for (size_t i = 0; i < group->fields.size(); ++i) {
                Line line{{group, static_cast<int>(i)}, &after.back()};
                if (!failure.empty() && named(group, static_cast<int>(i))) {
                    line.failure = failure;
                    line.failureCode = code;
                    line.failureName = resultName(code, request);
                }
                lines.push_back(line);
            }
            if (!failure.empty() || !after.back().ok()) status = kExitFailed;
        }
        if (context.options.json) {
            printJson(context, linesJson(lines));
        } else {
            printText(context.out, lines, false);
        }
        return status;
    }

private:
    bool named(const Group* group, int index) const {
        for (const Assignment& a : assignments_) {
            if (a.field.group == group && a.field.index == index) return true;
        }
        return false;
    }
    std::vector<Assignment> assignments_;
};

// ---------------------------------------------------------------------- list

class List : public Command {
public:
    bool needsBoard() const override { return false; }
    int run(Context& context) override {
        json all = json::array();
        size_t width = 0;
        for (const Group& group : groups()) {
            for (const Field& f : group.fields) width = std::max(width, std::string(f.name).size());
        }
        for (const Group& group : groups()) {
            for (const Field& f : group.fields) {
                const bool settable = group.write != nullptr;
                if (context.options.json) {
                    all.push_back({{"name", f.name},
                                   {"meaning", f.meaning},
                                   {"unit", f.kind == Kind::Volts ? "V" : f.unit},
                                   {"group", group.family},
                                   {"settable", settable},
                                   {"allowed", settable ? allowedText(f) : ""}});
                } else {
                    std::string line = f.meaning;
                    if (*f.unit) line += std::string(" [") + f.unit + "]";
                    line += settable ? "; set: " + allowedText(f) : "; read only";
                    std::fprintf(context.out, "%-*s  %s\n", static_cast<int>(width), f.name, line.c_str());
                }
            }
        }
        if (context.options.json) printJson(context, all);
        return kExitDone;
    }
};

// ------------------------------------------------------------------ gsensor

class GsensorRead : public Command {
public:
    explicit GsensorRead(const std::vector<std::string>& args) {
        if (args.empty() || args.size() > 2) throw UsageError{"usage: korvane gsensor read REG [COUNT]"};
        first_ = parseByteNumber(args[0], 0, 57, "register");
        count_ = args.size() > 1 ? parseByteNumber(args[1], 1, 127, "count") : 1;
    }
    int run(Context& context) override {
        unsigned char data[127] = {};
        const int result = GetGsensorData(first_, data, count_);
        if (result != KORVANE_OK) return fail(context, result, Request::Get);
        if (context.options.json) {
            printJson(context, {{"first", first_}, {"values", std::vector<int>(data, data + count_)}});
        } else {
            for (int i = 0; i < count_; ++i) std::fprintf(context.out, "0x%02X  0x%02X\n", first_ + i, data[i]);
        }
        return kExitDone;
    }

    static int fail(Context& context, int result, Request request) {
        if (context.options.json) {
            printJson(context,
                      {{"error", failureJson(result, resultName(result, request), resultSentence(result, request))}});
        } else {
            std::fprintf(context.out, "? %s\n", resultText(result, request).c_str());
        }
        return kExitFailed;
    }

private:
    int first_ = 0, count_ = 1;
};

class GsensorWrite : public Command {
public:
    explicit GsensorWrite(const std::vector<std::string>& args) {
        if (args.size() < 2 || args.size() > 65)
            throw UsageError{"usage: korvane gsensor write REG BYTE... (1 to 64 bytes)"};
        first_ = parseByteNumber(args[0], 1, 57, "register");
        for (size_t i = 1; i < args.size(); ++i) {
            bytes_.push_back(static_cast<unsigned char>(parseByteNumber(args[i], 0, 255, "byte")));
        }
    }
    int run(Context& context) override {
        const int result = SetGsensorData(first_, bytes_.data(), static_cast<int>(bytes_.size()));
        if (result != KORVANE_OK) return GsensorRead::fail(context, result, Request::Set);
        if (context.options.json) {
            printJson(context, {{"first", first_}, {"written", bytes_}});
        } else {
            std::fprintf(context.out, "written: %zu byte(s) from register 0x%02X\n", bytes_.size(), first_);
        }
        return kExitDone;
    }

private:
    int first_ = 0;
    std::vector<unsigned char> bytes_;
};

// ---------------------------------------------------------------- rtc, alarm

class RtcSync : public Command {
public:
    int run(Context& context) override {
        const platform::TimeOfDay now = platform::localTimeOfDay();
        const int result = SetRTCTimer(now.hour, now.minute, now.second);
        if (result != KORVANE_OK) return GsensorRead::fail(context, result, Request::Set);
        char text[16];
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", now.hour, now.minute, now.second);
        if (context.options.json) {
            printJson(context, {{"rtc.time", text}});
        } else {
            std::fprintf(context.out, "rtc.time  %s\n", text);
        }
        return kExitDone;
    }
};

std::vector<std::string> alarmAssignments(const std::vector<std::string>& args) {
    if (args.size() != 1) throw UsageError{"usage: korvane alarm HH:MM:SS|off"};
    if (args[0] == "off") return {"rtc.alarm=off"};
    return {"alarm.time=" + args[0], "rtc.alarm=on"};
}

// ---------------------------------------------------------------- watch

class Watch : public Command {
public:
    bool needsBoard() const override { return false; }  // it connects once its signals are held
    int run(Context& context) override { return watchEvents(context); }
};

#ifdef KORVANE_TOOL_HAVE_MQTT
class Publish : public Command {
public:
    bool needsBoard() const override { return false; }  // it connects once its settings are checked
    int run(Context& context) override { return publishToBroker(context); }
};
#endif

// ---------------------------------------------------------------- bios, version

class Bios : public Command {
public:
    bool needsBoard() const override { return false; }
    int run(Context& context) override {
        bool ok = false;
        const std::string version = biosVersion(&ok);
        const std::string& why = kNoBiosText;
        if (context.options.json) {
            printJson(context, ok ? json{{"bios.version", version}} : json{{"error", failureJson(0, "", why)}});
        } else {
            std::fprintf(context.out, "%s\n", ok ? version.c_str() : ("? " + why).c_str());
        }
        return ok ? kExitDone : kExitFailed;
    }
};

// The tool's and the library's versions are known without the board.
class Version : public Command {
public:
    bool needsBoard() const override { return false; }
    int run(Context& context) override {
        int major = 0, minor = 0;
        Get_DLL_Version(&major, &minor);
        const std::string library = std::to_string(major) + "." + std::to_string(minor);
        int mcu = 0;
        int status = connectBoard(context, /*quiet=*/true);
        int result = KORVANE_NOT_CONNECTED;
        if (status == kExitDone) {
            result = GetMCUVersion(&mcu);
            if (result != KORVANE_OK) status = kExitFailed;
            Disconnect();
        }
        const Request request = status == kExitNoPort ? Request::Connect : Request::Get;
        if (context.options.json) {
            json object{{"tool", KORVANE_TOOL_VERSION}, {"library", library}};
            if (result == KORVANE_OK) {
                object["mcu"] = mcu;
            } else {
                object["failed"]["mcu"] =
                    failureJson(result, resultName(result, request), resultSentence(result, request));
            }
            printJson(context, object);
        } else {
            std::fprintf(
                context.out, "tool     %s\nlibrary  %s\nmcu      %s\n", KORVANE_TOOL_VERSION, library.c_str(),
                result == KORVANE_OK ? std::to_string(mcu).c_str() : ("? " + resultText(result, request)).c_str());
        }
        return status;
    }
};

}  // namespace

BoardStatus readStatus() {
    BoardStatus status;
    std::vector<FieldRef> fields;
    for (const Group& group : groups()) {
        for (size_t i = 0; i < group.fields.size(); ++i) fields.push_back({&group, static_cast<int>(i)});
    }
    status.readings = readGroupsOf(fields, true);
    for (const Reading& r : status.readings) {
        if (r.group->route == Route::Relay) {
            status.packAnswers = r.result != KORVANE_NO_ANSWER;
            break;
        }
    }
    std::vector<FieldRef> shown;
    for (const FieldRef& ref : fields) {
        if (status.packAnswers || ref.group->route != Route::Relay) shown.push_back(ref);
    }
    for (const Reading& r : status.readings) {
        if (status.packAnswers || r.group->route != Route::Relay) status.counted.push_back(r);
    }
    status.bios = biosVersion(&status.biosOk);
    status.lines = linesOf(shown, status.readings);
    return status;
}

// The BIOS version is this PC's, read without the board: a PC without an
// SMBIOS table (a virtual machine may have none) does not make the board's
// status fail.
int BoardStatus::exitStatus() const { return failureStatus(counted); }

nlohmann::json statusJson(const BoardStatus& status) {
    json object = linesJson(status.lines);
    object["battery_pack"] = status.packAnswers;
    if (status.biosOk) {
        object["values"]["bios.version"] = status.bios;
    } else {
        object["failed"]["bios.version"] = failureJson(0, "", kNoBiosText);
    }
    return object;
}

int connectBoard(Context& context, bool quiet) {
    const int result = platform::connectLibrary();
    if (result == KORVANE_OK) return kExitDone;
    if (!quiet) {
        if (context.options.json) {
            printJson(context, {{"error", failureJson(result, resultName(result, Request::Connect),
                                                      resultSentence(result, Request::Connect))}});
        } else if (context.options.openMetrics) {
            printMetrics(context.out, false, {}, {}, false, nullptr);
        }
        std::fprintf(stderr, "korvane: %s\n", resultText(result, Request::Connect).c_str());
    }
    return kExitNoPort;
}

std::unique_ptr<Command> makeCommand(const std::string& name, const std::vector<std::string>& args) {
    const auto noArgs = [&] {
        if (!args.empty()) throw UsageError{name + " takes no arguments, not '" + args[0] + "'"};
    };
    if (name == "status") return noArgs(), std::make_unique<Status>();
    if (name == "get") return std::make_unique<Get>(args);
    if (name == "set") return std::make_unique<Set>(args);
    if (name == "list") return noArgs(), std::make_unique<List>();
    if (name == "gsensor") {
        const std::string sub = args.empty() ? "" : args[0];
        const std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
        if (sub == "read") return std::make_unique<GsensorRead>(rest);
        if (sub == "write") return std::make_unique<GsensorWrite>(rest);
        if (sub == "axes" && rest.empty())
            return std::make_unique<Get>(std::vector<std::string>{"gsensor.x", "gsensor.y", "gsensor.z"});
        throw UsageError{"usage: korvane gsensor read REG [COUNT] | write REG BYTE... | axes"};
    }
    if (name == "rtc") {
        if (args.size() != 1 || args[0] != "sync") throw UsageError{"usage: korvane rtc sync"};
        return std::make_unique<RtcSync>();
    }
    if (name == "alarm") return std::make_unique<Set>(alarmAssignments(args));
    if (name == "watch") return noArgs(), std::make_unique<Watch>();
#ifdef KORVANE_TOOL_HAVE_MQTT
    if (name == "publish") return noArgs(), std::make_unique<Publish>();
#endif
    if (name == "bios") return noArgs(), std::make_unique<Bios>();
    if (name == "version") return noArgs(), std::make_unique<Version>();
    throw UsageError{"unknown command '" + name + "'"};
}

}  // namespace korvane::tool
