/*
 * Turns a command's name and arguments into a Command object and carries it out, printing text,
 * JSON or metrics and returning an exit status. makeCommand() builds the object, and the
 * constructors check their arguments and throw UsageError, so a malformed command line is refused
 * before run() sends anything to the board. Named values pass through one chain: a name becomes a
 * FieldRef, the groups of those fields are read into Readings, and Lines pair each field with its
 * Reading for printing. Lines hold pointers into the vector of Readings, which therefore must
 * outlive them and must not reallocate. Commands whose needsBoard() is false either do without the
 * board or connect by themselves.
 */
#include "commands.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include <nlohmann/json.hpp>

#include "Korvane.h"
#include "events.h"
#include "metrics.h"
#include "nearest_word.h"
#include "platform.h"
#ifdef KORVANE_TOOL_HAVE_MQTT
#include "publish.h"
#endif
#include "readings.h"
#include "result_text.h"
#include "values.h"

#ifndef KORVANE_TOOL_VERSION
// Stands in when the build defines no version; the version command prints it as the tool's.
#define KORVANE_TOOL_VERSION "0"
#endif

namespace korvane::tool {

using nlohmann::json;

namespace {

void printJson(Context& context, const json& object) { std::fprintf(context.out, "%s\n", object.dump(2).c_str()); }

// The one shape of every command's --json: values and texts by name,
// failures by name with code, name and sentence.
json jsonShape(json values, json failed = json::object()) {
    // All three members are present even when empty, so a reader of the JSON can look into them
    // without testing first.
    return {{"values", std::move(values)}, {"texts", json::object()}, {"failed", std::move(failed)}};
}

// A failure of every name given, in the output's format; status 1.
int failAll(Context& context, const std::vector<std::string>& names, int result, Request request) {
    if (context.options.json) {
        // One request covered all the names, so JSON repeats the same failure under each of them,
        // while the text output says it once.
        json failed = json::object();
        for (const std::string& name : names) {
            failed[name] = failureJson(result, resultName(result, request), resultSentence(result, request));
        }
        printJson(context, jsonShape(json::object(), failed));
    } else {
        std::fprintf(context.out, "? %s\n", resultText(result, request).c_str());
    }
    return kExitFailed;
}

// A G-sensor register as --json names it: "0x32".
std::string registerName(int reg) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(reg));
    return text;
}

// A number of the command line: decimal, or hexadecimal with 0x.
int parseByteNumber(const std::string& text, int min, int max, const char* what) {
    long n = 0;
    // Both bounds are allowed values. The check is made on the long, so the cast to int below
    // cannot lose anything.
    if (!parseNumber(text, &n) || n < min || n > max) {
        throw UsageError{std::string(what) + " '" + text + "' is not allowed: " + std::to_string(min) + " to " +
                         std::to_string(max) + " (decimal, or hexadecimal with 0x)"};
    }
    return static_cast<int>(n);
}

// A name that is none: the error suggests the nearest (of those a set takes,
// for a set).
FieldRef knownField(const std::string& name, bool toSet = false) {
    // A null group is how findField() says that the name is unknown. toSet does not matter for a
    // name that is found: a read-only one is returned too, and parseAssignment() refuses it.
    const FieldRef ref = findField(name);
    if (ref.group != nullptr) return ref;
    std::vector<std::string> names;
    for (const Group& group : groups()) {
        // A group without a write function cannot be set, so its names would be useless
        // suggestions for a set.
        if (toSet && group.write == nullptr) continue;
        for (const Field& field : group.fields) names.emplace_back(field.name);
    }
    const std::string nearest = nearestWord(name, names);
    std::string text = "no value is called '" + name + "'";
    if (!nearest.empty()) text += " (did you mean '" + nearest + "'?)";
    throw UsageError{text + "; `korvane list` names them"};
}

// ----------------------------------------------------------------- status, get

// The groups to read for these fields, each once, in the order met.
std::vector<Reading> readGroupsOf(const std::vector<FieldRef>& fields, bool probePack) {
    std::vector<Reading> readings;
    readings.reserve(fields.size());  // keeps probe valid
    const Reading* probe = nullptr;
    for (const FieldRef& ref : fields) {
        bool have = false;
        // Several fields may share a group. Naming three fields of one group costs one read, and
        // linesOf() later finds that reading for each of them.
        for (const Reading& r : readings) have = have || r.group == ref.group;
        if (have) continue;
        // Without a pack every relayed request waits 2000 ms for nothing: one
        // unanswered probe stands for the whole family.
        if (probePack && probe != nullptr && ref.group->family == probe->group->family &&
            probe->result == KORVANE_NO_ANSWER) {
            // The skipped group gets the probe's result and one zero per field, so values is as
            // long as fields, as in a group that was read, and can be indexed the same way.
            readings.push_back({ref.group, probe->result, std::vector<int>(ref.group->fields.size(), 0)});
            continue;
        }
        readings.push_back(readGroup(*ref.group));
        // The first relayed group becomes the probe, whatever its result. Only KORVANE_NO_ANSWER
        // makes the others of its family be skipped; after any other failure they are still asked.
        // With four silent groups in the family, one wait is spent instead of four.
        if (probePack && probe == nullptr && ref.group->route == Route::Relay) probe = &readings.back();
    }
    return readings;
}

// Keeps the order of fields, so a field named twice gets two lines from one reading. Each line
// stores the address of its reading: readings must stay alive and unchanged in size while the
// lines are used.
std::vector<Line> linesOf(const std::vector<FieldRef>& fields, const std::vector<Reading>& readings) {
    std::vector<Line> lines;
    for (const FieldRef& ref : fields) {
        for (const Reading& r : readings) {
            if (r.group == ref.group) lines.push_back({ref, &r});
        }
    }
    return lines;
}

// One failed reading is enough to fail the command, even when the other values were printed. An
// empty list counts as done.
int failureStatus(const std::vector<Reading>& readings) {
    for (const Reading& r : readings) {
        if (!r.ok()) return kExitFailed;
    }
    return kExitDone;
}

const std::string kNoBiosText = "the BIOS version could not be read from this PC's SMBIOS table";

// The BIOS version is no request to the board: its failure has a code of
// the tool's own, outside the library's result codes.
json noBiosJson() { return failureJson(-100, "BIOS_VERSION_UNAVAILABLE", kNoBiosText); }

// Callers must go by *ok and not by an empty result, since the text alone does not tell a failure
// from an empty version.
std::string biosVersion(bool* ok) {
    char buffer[1000] = {};
    *ok = Get_BIOS_Version(buffer, sizeof buffer);
    return *ok ? buffer : "";
}

// Writes status's metrics on the tool's output, or replaces the textfile
// with them; the exit status of that.
int writeMetrics(Context& context, MetricsInput metrics) {
    // Taken just before the text is made, so that the figure covers the work done since
    // context.started. metrics is this function's own copy, and the caller's is not changed.
    metrics.scrapeSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - context.started).count();
    const std::string& path = context.options.textfile;
    const std::string text =
        metricsText(context.options.openMetrics ? MetricsFormat::OpenMetrics : MetricsFormat::Prometheus, metrics);
    if (path.empty()) {
        std::fputs(text.c_str(), context.out);
        return kExitDone;
    }
    // An empty string means the file was replaced; otherwise it is the reason, which goes to
    // standard error.
    const std::string why = platform::replaceFile(path, text);
    if (why.empty()) return kExitDone;
    std::fprintf(stderr, "korvane: cannot write %s: %s\n", path.c_str(), why.c_str());
    return kExitFailed;
}

class Status : public Command {
public:
    int run(Context& context) override {
        const BoardStatus status = readStatus();
        // Metrics are looked at first, so they win over JSON when both are asked for.
        if (context.options.metrics()) {
            // These pointers lead into status, which lives until writeMetrics() has returned. A
            // null BIOS pointer says that the version is not known.
            MetricsInput metrics{true, &status.lines, &status.counted, status.packAnswers,
                                 status.biosOk ? &status.bios : nullptr};
            // The larger status wins, so a textfile that cannot be written fails the command even
            // though the board was read without trouble.
            return std::max(status.exitStatus(), writeMetrics(context, metrics));
        }
        if (context.options.json) {
            printJson(context, statusJson(status));
        } else {
            // printText() returns the width of its name column, used again below to line up
            // bios.version with the lines above it.
            const int width = printText(context.out, status.lines, true);
            // readStatus() has left the relayed fields out of status.lines in this case, so this
            // one entry takes the place of the whole family.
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
        // Names are resolved while the command is built, so one misspelt name stops the command
        // before any of the others is read.
        for (const std::string& name : names) fields_.push_back(knownField(name));
    }
    int run(Context& context) override {
        // No probing here: a relayed group the user asked for by name is really requested, even if
        // another has just stayed silent.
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
    // Split at the first '=', so a further '=' belongs to the value and is left for parseValue()
    // to judge.
    const size_t eq = text.find('=');
    if (eq == std::string::npos) throw UsageError{"'" + text + "' is not NAME=VALUE"};
    Assignment a{knownField(text.substr(0, eq), true)};
    const Field& field = a.field.field();
    if (a.field.group->write == nullptr)
        throw UsageError{std::string(field.name) + " is reported by the board, not set"};
    // parseValue() returns the reason for a refusal, or an empty string once a.value is filled in.
    const std::string why = parseValue(field, text.substr(eq + 1), &a.value);
    if (!why.empty()) throw UsageError{"'" + text + "' is not allowed: " + why};
    return a;
}

class Set : public Command {
public:
    explicit Set(const std::vector<std::string>& args) {
        if (args.empty()) throw UsageError{"set needs at least one NAME=VALUE; `korvane list` names them"};
        // All assignments are parsed before the first write, so with a good and a bad one on the
        // command line neither is carried out.
        for (const std::string& arg : args) assignments_.push_back(parseAssignment(arg));
    }
    int run(Context& context) override {
        // The groups in the order first named, each once, so that several assignments to one group
        // become a single write.
        std::vector<const Group*> order;
        for (const Assignment& a : assignments_) {
            bool have = false;
            for (const Group* g : order) have = have || g == a.field.group;
            if (!have) order.push_back(a.field.group);
        }
        // Each group: read, change the fields named, write back, read again.
        // The read-back decides: a write whose answer was lost may have
        // taken, and of the watchdog's two exports one may take and one not.
        std::vector<Reading> after;
        // lines keeps pointers to the elements of after while it grows. Without this reserve a
        // push_back could move them and leave those pointers dangling.
        after.reserve(order.size());
        std::vector<Line> lines;
        int status = kExitDone;
        for (const Group* group : order) {
            const Reading before = readGroup(*group);
            int code = KORVANE_OK;
            // Without the current values there is nothing to write back for the fields not named,
            // so a group whose first read failed is not written at all.
            if (before.ok()) {
                int values[kMaxFields] = {};
                // The write takes the whole group, so the fields not named go back as they were
                // read. kMaxFields must be no smaller than the largest group.
                std::copy(before.values.begin(), before.values.end(), values);
                unsigned changed = 0;
                for (const Assignment& a : assignments_) {
                    if (a.field.group != group) continue;
                    values[a.field.index] = a.value;
                    // Bit i stands for field i: naming fields 0 and 2 gives 1 + 4 = 5. This tells
                    // write which of the values were asked for.
                    changed |= 1u << a.field.index;
                }
                code = group->write(values, changed);
            }
            // If the first read failed nothing was written, so its failure serves as the final
            // reading and no second request is made.
            after.push_back(before.ok() ? readGroup(*group) : before);
            const Reading& now = after.back();
            for (size_t i = 0; i < group->fields.size(); ++i) {
                Line line{{group, static_cast<int>(i)}, &now};
                // The whole group is printed as read back, but only the fields named on the
                // command line are judged against a wanted value.
                if (const Assignment* a = assignmentOf(group, static_cast<int>(i))) judge(line, *a, before, code);
                // A read-back that failed also fails the command, even where judge() put no
                // failure of its own on the line.
                if (!line.failure.empty() || !now.ok()) status = kExitFailed;
                lines.push_back(line);
            }
        }
        if (context.options.json) {
            printJson(context, linesJson(lines));
        } else {
            printText(context.out, lines, false);
        }
        return status;
    }

private:
    // A named field's line after the set, by its read-back (line.reading):
    // a failure when the field does not hold the value asked for; a note on
    // standard error when it does though the set's answer said otherwise.
    static void judge(Line& line, const Assignment& a, const Reading& before, int code) {
        const Group& group = *a.field.group;
        const Request request = group.route == Route::Relay ? Request::RelaySet : Request::Set;
        const Reading& now = *line.reading;
        // The 0 for a failed read-back is a placeholder, not a value; the comparison below tests
        // now.ok() first.
        const int held = now.ok() ? now.values[static_cast<size_t>(a.field.index)] : 0;
        if (!before.ok()) {
            line.failureCode = before.result;
            line.failure = "not set: reading it first failed: " +
                           resultText(before.result, group.route == Route::Relay ? Request::Relay : Request::Get);
        } else if (now.ok() && held != a.value) {
            // This may be KORVANE_OK: the set was answered, yet the field holds something else.
            // Asking for 30 and reading back 20 then gives "not set: the board answered the set,
            // but holds" and the text for 20.
            line.failureCode = code;
            const std::string answer =
                code == KORVANE_OK ? "the board answered the set, but" : resultText(code, request) + "; the board";
            line.failure = "not set: " + answer + " holds " + valueText(a.field.field(), held);
        } else if (code != KORVANE_OK && !now.ok()) {
            // Neither the set nor the read-back succeeded, so what the field holds is unknown and
            // the set's own answer is reported.
            line.failureCode = code;
            line.failure = "not set: " + resultText(code, request);
        } else if (code != KORVANE_OK) {
            // The value did arrive, so the line stays without a failure. The note goes to standard
            // error to keep the values or JSON on the output clean of it.
            std::fprintf(stderr, "korvane: %s: the set answered \"%s\", but the board reads back the new value\n",
                         a.field.field().name, resultText(code, request).c_str());
        }
        // An empty failure marks a line that needs no name. A set that was answered but could not
        // be read back also comes here without one: its failed reading is still on the line, and
        // run() fails on that.
        if (!line.failure.empty()) line.failureName = resultName(line.failureCode, request);
    }

    // The last assignment of the field: the value written.
    const Assignment* assignmentOf(const Group* group, int index) const {
        // run() applies repeated assignments in order, so after x=1 x=2 the group is written with
        // 2, and the read-back has to be compared with 2 as well.
        const Assignment* last = nullptr;
        for (const Assignment& a : assignments_) {
            if (a.field.group == group && a.field.index == index) last = &a;
        }
        return last;
    }
    std::vector<Assignment> assignments_;
};

// ---------------------------------------------------------------------- list

class List : public Command {
public:
    bool needsBoard() const override { return false; }
    int run(Context& context) override {
        json all = json::object();
        // A first pass over all names finds the longest, so that the second can print the
        // descriptions in one column.
        size_t width = 0;
        for (const Group& group : groups()) {
            for (const Field& f : group.fields) width = std::max(width, std::string(f.name).size());
        }
        for (const Group& group : groups()) {
            for (const Field& f : group.fields) {
                const bool settable = group.write != nullptr;
                if (context.options.json) {
                    all[f.name] = entry(group, f, settable);
                } else {
                    std::string line = f.meaning;
                    // An empty unit string means the value has no unit, and then no brackets are
                    // printed.
                    if (*f.unit) line += std::string(" [") + f.unit + "]";
                    line += settable ? "; set: " + allowedText(f) : "; read only";
                    std::fprintf(context.out, "%-*s  %s\n", static_cast<int>(width), f.name, line.c_str());
                }
            }
        }
        if (context.options.json) printJson(context, all);
        return kExitDone;
    }

private:
    // What a value is, and what a set takes as data: the choices (value and
    // text), or the range and unit, or the time's format.
    static json entry(const Group& group, const Field& f, bool settable) {
        json e{{"meaning", f.meaning},
               {"unit", f.unit},
               {"family", group.family},
               {"settable", settable},
               {"allowed", settable ? allowedText(f) : ""}};
        if (f.kind == Kind::Choice) {
            json choices = json::array();
            for (const Choice& c : f.choices) {
                // A settable field lists just the choices a set accepts: with values 0 to 3,
                // setMin 1 and setMax 2, only 1 and 2 appear. A read-only field lists them all, as
                // names for what may be reported.
                if (!settable || (c.value >= f.setMin && c.value <= f.setMax))
                    choices.push_back({{"value", c.value}, {"text", c.text}});
            }
            e["choices"] = choices;
        } else if (f.kind == Kind::Time) {
            e["format"] = "HH:MM:SS";
        } else if (settable) {
            // Only a settable field gets a range, because setMin and setMax are limits on what may
            // be written and not on what may be read.
            e["range"] = {{"min", f.setMin}, {"max", f.setMax}};
        }
        return e;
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
        // As large as the highest COUNT the constructor lets through; the two limits must change
        // together.
        unsigned char data[127] = {};
        const int result = GetGsensorData(first_, data, count_);
        // The registers are fetched in one request, so a failure applies to each register asked
        // for.
        if (result != KORVANE_OK) return failAll(context, names(), result, Request::Get);
        if (context.options.json) {
            json values = json::object();
            // data[i] belongs to register first_ + i: reading 3 from 0x32 fills 0x32, 0x33 and
            // 0x34.
            for (int i = 0; i < count_; ++i) values[registerName(first_ + i)] = data[i];
            printJson(context, jsonShape(values));
        } else {
            for (int i = 0; i < count_; ++i) std::fprintf(context.out, "0x%02X  0x%02X\n", first_ + i, data[i]);
        }
        return kExitDone;
    }

private:
    std::vector<std::string> names() const {
        std::vector<std::string> all;
        for (int i = 0; i < count_; ++i) all.push_back(registerName(first_ + i));
        return all;
    }
    int first_ = 0, count_ = 1;
};

class GsensorWrite : public Command {
public:
    explicit GsensorWrite(const std::vector<std::string>& args) {
        // 65 arguments are the register and 64 bytes.
        if (args.size() < 2 || args.size() > 65)
            throw UsageError{"usage: korvane gsensor write REG BYTE... (1 to 64 bytes)"};
        // Writing starts at register 1, while a read may also start at 0.
        first_ = parseByteNumber(args[0], 1, 57, "register");
        for (size_t i = 1; i < args.size(); ++i) {
            bytes_.push_back(static_cast<unsigned char>(parseByteNumber(args[i], 0, 255, "byte")));
        }
    }
    int run(Context& context) override {
        const int result = SetGsensorData(first_, bytes_.data(), static_cast<int>(bytes_.size()));
        // Names and values come from the bytes that were sent. Unlike in set, nothing is read
        // back, so the output shows what the board accepted and not what it now holds.
        std::vector<std::string> names;
        json values = json::object();
        for (size_t i = 0; i < bytes_.size(); ++i) {
            names.push_back(registerName(first_ + static_cast<int>(i)));
            values[names.back()] = bytes_[i];
        }
        if (result != KORVANE_OK) return failAll(context, names, result, Request::Set);
        if (context.options.json) {
            printJson(context, jsonShape(values));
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
        // Fetched right before it is sent, to keep the board's clock close to this PC's local
        // time.
        const platform::TimeOfDay now = platform::localTimeOfDay();
        const int result = SetRTCTimer(now.hour, now.minute, now.second);
        if (result != KORVANE_OK) return failAll(context, {"rtc.time"}, result, Request::Set);
        char text[16];
        // Prints the time that was sent, without asking the board for it again.
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", now.hour, now.minute, now.second);
        if (context.options.json) {
            printJson(context, jsonShape({{"rtc.time", text}}));
        } else {
            std::fprintf(context.out, "rtc.time  %s\n", text);
        }
        return kExitDone;
    }
};

// Rewrites the alarm command as assignments for Set, which brings that command's value checks and
// read-back with it. "07:30:00" becomes alarm.time=07:30:00 and rtc.alarm=on; "off" leaves the
// stored time out of it.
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
            printJson(context, ok ? jsonShape({{"bios.version", version}})
                                  : jsonShape(json::object(), {{"bios.version", noBiosJson()}}));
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
        // Quiet, because a missing board is reported below as the failure of mcu, next to the two
        // versions that are still known.
        int status = connectBoard(context, /*quiet=*/true);
        // Stays like this when the connection fails, so that the output below has a failure to
        // show for mcu.
        int result = KORVANE_NOT_CONNECTED;
        if (status == kExitDone) {
            result = GetMCUVersion(&mcu);
            if (result != KORVANE_OK) status = kExitFailed;
            // This command made the connection itself, so it also ends it, whether or not the
            // version could be read.
            Disconnect();
        }
        // The same result code reads differently for a failed connection and a failed read, so the
        // wording follows the step that went wrong. A cause found by whyNoPort() is more exact and
        // replaces the general sentence.
        const Request request = status == kExitNoPort ? Request::Connect : Request::Get;
        const std::string cause = status == kExitNoPort ? platform::whyNoPort() : "";
        const std::string why = cause.empty() ? resultSentence(result, request) : cause;
        if (context.options.json) {
            json object = jsonShape({{"tool", KORVANE_TOOL_VERSION}, {"library", library}});
            if (result == KORVANE_OK) {
                object["values"]["mcu"] = mcu;
            } else {
                object["failed"]["mcu"] = failureJson(result, resultName(result, request), why);
            }
            printJson(context, object);
        } else {
            std::fprintf(
                context.out, "tool     %s\nlibrary  %s\nmcu      %s\n", KORVANE_TOOL_VERSION, library.c_str(),
                result == KORVANE_OK ? std::to_string(mcu).c_str()
                                     : ("? " + why + " (" + std::to_string(result) + ")").c_str());
        }
        // The output is printed in full either way; the status still tells a missing port from a
        // board that did not give its version.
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
    // All groups are read, with probing on, so a board without a pack costs one unanswered relayed
    // request per status in that family.
    status.readings = readGroupsOf(fields, true);
    for (const Reading& r : status.readings) {
        if (r.group->route == Route::Relay) {
            // The first relayed reading is the probe and decides for the pack. Any result except
            // silence counts as an answer: a pack that replies with an error is present, and its
            // failures are shown and counted.
            status.packAnswers = r.result != KORVANE_NO_ANSWER;
            break;
        }
    }
    std::vector<FieldRef> shown;
    for (const FieldRef& ref : fields) {
        if (status.packAnswers || ref.group->route != Route::Relay) shown.push_back(ref);
    }
    // The readings that decide the exit status. A silent pack is left out, since a board may
    // simply have none, and status then still succeeds if the rest was read.
    for (const Reading& r : status.readings) {
        if (status.packAnswers || r.group->route != Route::Relay) status.counted.push_back(r);
    }
    status.bios = biosVersion(&status.biosOk);
    // The lines point into status.readings, which must not change after this. Returning status is
    // harmless to them, as moving a vector leaves its elements where they are.
    status.lines = linesOf(shown, status.readings);
    return status;
}

// The BIOS version is this PC's, read without the board: a PC without an
// SMBIOS table (a virtual machine may have none) does not make the board's
// status fail.
int BoardStatus::exitStatus() const { return failureStatus(counted); }

nlohmann::json statusJson(const BoardStatus& status) {
    json object = linesJson(status.lines);
    // Tells a reader of the JSON why the relayed values are absent: with false here they appear
    // under neither values nor failed.
    object["battery_pack"] = status.packAnswers;
    if (status.biosOk) {
        object["values"]["bios.version"] = status.bios;
    } else {
        object["failed"]["bios.version"] = noBiosJson();
    }
    return object;
}

// Returns kExitDone or kExitNoPort and nothing else. quiet leaves all reporting to the caller,
// metrics included.
int connectBoard(Context& context, bool quiet) {
    const int result = platform::connectLibrary();
    if (result == KORVANE_OK) return kExitDone;
    if (!quiet) {
        const std::string cause = platform::whyNoPort();
        if (context.options.json) {
            // The port is no value of the board's: its failure is named "port".
            printJson(context, jsonShape(json::object(),
                                         {{"port", failureJson(result, resultName(result, Request::Connect),
                                                               cause.empty() ? resultSentence(result, Request::Connect)
                                                                            : cause)}}));
        }
        // Printed in JSON mode too: the object goes to the output and this sentence to standard
        // error, so the two do not mix.
        std::fprintf(stderr, "korvane: %s\n",
                     (cause.empty() ? resultText(result, Request::Connect) : cause + " (" + std::to_string(result) + ")")
                         .c_str());
        if (context.options.metrics()) {
            // The BIOS version is this PC's: known without the board.
            bool biosOk = false;
            const std::string bios = biosVersion(&biosOk);
            // Metrics are written even now, so that a textfile from an earlier run does not go on
            // showing old board values. Whether this write succeeds does not matter to the result,
            // which stays kExitNoPort.
            writeMetrics(context, {false, nullptr, nullptr, false, biosOk ? &bios : nullptr});
        }
    }
    return kExitNoPort;
}

std::unique_ptr<Command> makeCommand(const std::string& name, const std::vector<std::string>& args) {
    // Used on the left of a comma operator below, where it runs first: extra arguments throw
    // before the command is made.
    const auto noArgs = [&] {
        if (!args.empty()) throw UsageError{name + " takes no arguments, not '" + args[0] + "'"};
    };
    if (name == "status") return noArgs(), std::make_unique<Status>();
    if (name == "get") return std::make_unique<Get>(args);
    if (name == "set") return std::make_unique<Set>(args);
    if (name == "list") return noArgs(), std::make_unique<List>();
    if (name == "gsensor") {
        const std::string sub = args.empty() ? "" : args[0];
        // Everything after the subcommand. With no arguments the offset is 0, since begin() + 1
        // would pass the end of an empty vector.
        const std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
        if (sub == "read") return std::make_unique<GsensorRead>(rest);
        if (sub == "write") return std::make_unique<GsensorWrite>(rest);
        // The axes are ordinary named values, so this is a plain get of three fields.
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
    // In a build without MQTT this line is absent, and publish ends as an unknown command below.
    if (name == "publish") return noArgs(), std::make_unique<Publish>();
#endif
    if (name == "bios") return noArgs(), std::make_unique<Bios>();
    if (name == "version") return noArgs(), std::make_unique<Version>();
    throw UsageError{"unknown command '" + name + "'"};
}

}  // namespace korvane::tool
