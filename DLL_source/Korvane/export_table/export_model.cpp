#include "export_table/export_model.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <sstream>

#include "link/transaction.h"
#include "protocol/items.h"
#include "protocol/pack_items.h"
#include "values.h"

namespace korvane::exports {

namespace {

// --- The exports that send no request ---------------------------------------
// Their results are not the request's; each row names the result codes'
// rows ("context code") or says in words what it returns.
struct OwnRow {
    const char* name;
    std::vector<const char*> results;
    const char* note;
};

const std::vector<OwnRow>& ownRows() {
    static const std::vector<OwnRow> rows = {
        {"Connect", {"any 1", "connect -1", "any -5"},
         "with -1, errno (GetLastError() on Windows) holds the system's reason"},
        {"Disconnect", {},
         "returns 0 when it closed the trace's sink, -1 when none was open: no KORVANE_* code, no status"},
        {"Get_DLL_Version", {}, "returns nothing; writes the library's version, or nothing when a pointer is null"},
        {"RegisterKeyCallBackFunction", {}, "returns nothing; a null callback switches it off"},
        {"RegisterSystemAlarmCallBackFunction", {}, "returns nothing; a null callback switches it off"},
        {"RegisterBatteryCallBackFunction", {}, "returns nothing; a null callback switches it off"},
        {"ExBat_RegisterBatteryCallBackFunction", {}, "returns nothing; a null callback switches it off"},
        {"RegisterPortChangeEvent", {}, "returns nothing; a null callback switches it off"},
        {"Get_BIOS_Version", {},
         "needs no connection; true when the version and its NUL fit into size bytes, else false with the buffer "
         "untouched"},
        {"Get_BIOS_Version_W", {},
         "needs no connection; true when the version and its NUL fit into size characters, else false with the "
         "buffer untouched"},
    };
    return rows;
}

const OwnRow* ownRow(const std::string& name) {
    for (const OwnRow& row : ownRows())
        if (name == row.name) return &row;
    return nullptr;
}

// --- The header ----------------------------------------------------------------

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// "int *wwan1Enable" is the type "int *" and the name "wwan1Enable".
Argument parseArgument(const std::string& text) {
    const std::string t = trimmed(text);
    size_t end = t.size();
    size_t begin = end;
    while (begin > 0 && (std::isalnum(static_cast<unsigned char>(t[begin - 1])) || t[begin - 1] == '_')) --begin;
    Argument a;
    a.name = t.substr(begin, end - begin);
    a.type = trimmed(t.substr(0, begin));
    if (!a.type.empty() && a.type.back() == '*' && (a.type.size() < 2 || a.type[a.type.size() - 2] != ' '))
        a.type.insert(a.type.find('*'), " ");
    return a;
}

// The exports in the order of the header. A comment after a blank line
// heads a section (its first line); one right above a declaration is that
// export's note.
// "KORVANE_API int KORVANE_CALL Name(parameters);", false for any other line.
bool parseDeclaration(const std::string& line, std::string* returns, std::string* name, std::string* parameters) {
    static const std::string api = "KORVANE_API ", call = " KORVANE_CALL ";
    const size_t at = line.find(call);
    const size_t open = line.find('(');
    const size_t close = line.rfind(')');
    if (line.rfind(api, 0) != 0 || at == std::string::npos || open == std::string::npos || close < open ||
        open < at || trimmed(line.substr(close + 1)) != ";")
        return false;
    *returns = trimmed(line.substr(api.size(), at - api.size()));
    *name = trimmed(line.substr(at + call.size(), open - at - call.size()));
    *parameters = line.substr(open + 1, close - open - 1);
    return !returns->empty() && !name->empty();
}

std::vector<Export> parseHeader(const std::string& header) {
    std::vector<Export> out;
    std::istringstream lines(header);
    std::string line, section, comment;
    bool blankBefore = true, inComment = false, commentIsSection = false;
    while (std::getline(lines, line)) {
        if (inComment) {
            if (line.find("*/") != std::string::npos) inComment = false;
            continue;
        }
        if (trimmed(line).empty()) {
            blankBefore = true;
            comment.clear();
            continue;
        }
        if (line.rfind("/*", 0) == 0) {
            commentIsSection = blankBefore;
            std::string first = line.substr(2);
            const size_t close = first.find("*/");
            if (close == std::string::npos) inComment = true;
            first = trimmed(first.substr(0, close));
            if (!first.empty() && first.back() == '.') first.pop_back();
            if (commentIsSection) section = first;
            comment = commentIsSection ? "" : first;
            if (comment.rfind("Note ", 0) == 0) comment = comment.substr(5);
            blankBefore = false;
            continue;
        }
        blankBefore = false;
        Export e;
        std::string parameters;
        if (!parseDeclaration(line, &e.returns, &e.name, &parameters)) {
            comment.clear();
            continue;
        }
        e.section = section;
        e.note = comment;
        comment.clear();
        if (trimmed(parameters) != "void") {
            std::istringstream each(parameters);
            std::string p;
            while (std::getline(each, p, ',')) e.arguments.push_back(parseArgument(p));
        }
        out.push_back(std::move(e));
    }
    return out;
}

// --- result_codes.tsv -----------------------------------------------------------

struct CodeRow {
    std::string context, code, name, sentence;
};

std::vector<CodeRow> parseCodes(const std::string& text) {
    std::vector<CodeRow> rows;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f;
        std::istringstream fields(line);
        std::string field;
        while (std::getline(fields, field, '\t')) f.push_back(field);
        if (f.size() == 4) rows.push_back({f[0], f[1], f[2], f[3]});
    }
    return rows;
}

// The sentence of a row that stands for many results says which.
std::string sentence(const CodeRow& row) {
    std::string s = row.sentence;
    const size_t at = s.find("{status}");
    if (at != std::string::npos) s.replace(at, 8, "(the result)");
    return s;
}

const CodeRow* findCode(const std::vector<CodeRow>& rows, const std::string& context, const std::string& code) {
    for (const CodeRow& row : rows)
        if (row.context == context && row.code == code) return &row;
    return nullptr;
}

// --- What each request export asks for and checks ---------------------------------

struct Observed {
    bool pack;
    uint8_t item;
    std::vector<link::Check> checks;
};
std::vector<Observed> observed;

void observe(const link::RequestShape& request) {
    observed.push_back({request.pack, request.item, {request.checks.begin(), request.checks.end()}});
}

// Each argument gets a value or a buffer of its own, so that a check tells
// which argument it looked at.
constexpr int kMaxArguments = 8;
constexpr int kMarker = 1001;
alignas(16) unsigned char buffers[kMaxArguments][4096];

void markedArguments(CallArgument (&arguments)[kMaxArguments]) {
    for (int i = 0; i < kMaxArguments; ++i) arguments[i] = {kMarker + i, buffers[i]};
}

std::string hex(int value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(value));
    return text;
}

// Where the item lives, in words, and whether it is a set.
std::string requestText(const Observed& o, bool* set) {
    if (o.pack) {
        const protocol::PackItemRow& row = protocol::packItemRow(static_cast<protocol::PackItem>(o.item));
        *set = row.command == protocol::command::kSet;
        return std::string(row.device == 0x0A ? "the battery pack's smart battery" : "the battery pack's MCU") +
               " through the MCU's relay: " + (*set ? "set " : "get ") + hex(row.address);
    }
    const protocol::ItemRow& row = protocol::itemRow(static_cast<protocol::Item>(o.item));
    *set = row.command == protocol::command::kSet;
    const std::string where = row.device == protocol::device::kPoe ? "the PoE controller through the MCU" : "the MCU";
    return where + ": " + (*set ? "set " : "get ") + hex(row.address);
}

// The argument each check looked at, or -1.
std::vector<int> checkedArguments(const std::vector<link::Check>& checks, const CallArgument* arguments,
                                  size_t count) {
    std::vector<int> at;
    for (const link::Check& c : checks) {
        int found = -1;
        for (size_t i = 0; i < count; ++i) {
            const bool same = c.kind == link::Check::Kind::Pointer ? c.pointer == arguments[i].pointer
                                                                    : c.value == arguments[i].value;
            if (same) found = static_cast<int>(i);
        }
        at.push_back(found);
    }
    return at;
}

void addResults(Export& e, const std::vector<CodeRow>& codes, Model& model) {
    const bool range = std::any_of(e.arguments.begin(), e.arguments.end(),
                                   [](const Argument& a) { return a.rule == Argument::Rule::Range; });
    const bool pointer = std::any_of(e.arguments.begin(), e.arguments.end(),
                                     [](const Argument& a) { return a.rule == Argument::Rule::NotNull; });
    std::vector<std::string> wanted = {"1", "0"};
    if (e.set) wanted.push_back("2..255");
    for (const char* c : {"-1", "-2", "-4"}) wanted.push_back(c);
    if (range) wanted.push_back("-6");
    if (e.relay) wanted.insert(wanted.end(), {"-7", "-8"});
    if (pointer) wanted.push_back("-13");
    for (const std::string& code : wanted) {
        const CodeRow* row = nullptr;
        if (e.set) row = findCode(codes, "set", code);
        if (!row && e.relay) row = findCode(codes, "relay", code);
        if (!row) row = findCode(codes, "any", code);
        if (!row) {
            model.errors.push_back(e.name + ": result_codes.tsv words no result " + code);
            continue;
        }
        e.results.push_back({code, row->name, sentence(*row)});
    }
}

void describeRequest(Export& e, const std::vector<CodeRow>& codes, Model& model) {
    if (e.arguments.size() > kMaxArguments) {
        model.errors.push_back(e.name + ": more arguments than the table calls with");
        return;
    }
    CallArgument arguments[kMaxArguments];
    markedArguments(arguments);
    observed.clear();
    int result = 0;
    callExport(e.name, arguments, &result);
    if (observed.size() != 1) {
        model.errors.push_back(e.name + ": sends " + std::to_string(observed.size()) +
                               " requests and has no row of its own (export_model.cpp)");
        return;
    }
    const Observed o = observed.front();
    e.request = requestText(o, &e.set);
    e.relay = o.pack;
    const std::vector<int> at = checkedArguments(o.checks, arguments, e.arguments.size());
    for (size_t j = 0; j < o.checks.size(); ++j) {
        if (at[j] < 0) {
            model.errors.push_back(e.name + ": check " + std::to_string(j) + " looks at no argument");
            continue;
        }
        Argument& a = e.arguments[static_cast<size_t>(at[j])];
        const link::Check& c = o.checks[j];
        a.rule = c.kind == link::Check::Kind::Pointer ? Argument::Rule::NotNull : Argument::Rule::Range;
        a.low = c.low;
        a.high = c.high;
    }
    addResults(e, codes, model);
}

// --- The tool's names of the values ---------------------------------------------

std::string valuesText(const tool::Field& field) {
    if (field.kind == tool::Kind::Choice) return tool::allowedText(field);
    // The file stays ASCII, for any editor on Windows.
    if (std::string(field.unit) == "°C") return "in degrees Celsius";
    if (*field.unit) return std::string("in ") + field.unit;
    return "";
}

void addField(Argument& a, const tool::Field& field) {
    if (std::find(a.fields.begin(), a.fields.end(), field.name) != a.fields.end()) return;
    a.fields.emplace_back(field.name);
    const std::string words = valuesText(field);
    if (a.values.empty()) a.values = words;
}

// Calls a group's read or write with the observer set and gives each
// export's argument the name of the field it carries. A write is made once
// per field named: one that sends several requests stops at the first
// refused (each is, here).
void linkGroup(Model& model, const tool::Group& group, bool write, unsigned changed) {
    int values[tool::kMaxFields];
    for (int i = 0; i < tool::kMaxFields; ++i) values[i] = kMarker + i;
    observed.clear();
    if (write)
        group.write(values, changed);
    else
        group.read(values);
    for (const Observed& o : observed) {
        for (Export& e : model.exports) {
            if (e.request.empty()) continue;
            CallArgument arguments[kMaxArguments];
            markedArguments(arguments);
            std::vector<Observed> saved;
            saved.swap(observed);
            int result = 0;
            callExport(e.name, arguments, &result);
            const Observed mine = observed.empty() ? Observed{} : observed.front();
            observed.swap(saved);
            if (mine.pack != o.pack || mine.item != o.item || mine.checks.size() != o.checks.size()) continue;
            const std::vector<int> exportAt = checkedArguments(mine.checks, arguments, e.arguments.size());
            for (size_t j = 0; j < o.checks.size(); ++j) {
                const link::Check& c = o.checks[j];
                for (size_t f = 0; f < group.fields.size(); ++f) {
                    const bool carries = c.kind == link::Check::Kind::Pointer ? c.pointer == &values[f]
                                                                               : c.value == values[f];
                    if (carries && exportAt[j] >= 0)
                        addField(e.arguments[static_cast<size_t>(exportAt[j])], group.fields[f]);
                }
            }
        }
    }
}

void linkTool(Model& model) {
    for (const tool::Group& group : tool::groups()) {
        linkGroup(model, group, false, 0);
        for (size_t f = 0; group.write && f < group.fields.size(); ++f) linkGroup(model, group, true, 1u << f);
    }
}

}  // namespace

Model buildModel(const std::string& header, const std::string& resultCodes) {
    Model model;
    model.exports = parseHeader(header);
    const std::vector<CodeRow> codes = parseCodes(resultCodes);

    std::vector<std::string> parsed;
    for (const Export& e : model.exports) parsed.push_back(e.name);
    std::sort(parsed.begin(), parsed.end());
    if (parsed != buildExportNames())
        model.errors.push_back("the declarations read from Korvane.h are not the build's exports");
    for (const OwnRow& row : ownRows())
        if (!std::binary_search(parsed.begin(), parsed.end(), std::string(row.name)))
            model.errors.push_back(std::string(row.name) + " has a row of its own but is no export");

    link::setRequestObserver(observe);
    for (Export& e : model.exports) {
        if (const OwnRow* own = ownRow(e.name)) {
            for (const char* ref : own->results) {
                const std::string r = ref;
                const size_t space = r.find(' ');
                const CodeRow* row = findCode(codes, r.substr(0, space), r.substr(space + 1));
                if (row)
                    e.results.push_back({row->code, row->name, sentence(*row)});
                else
                    model.errors.push_back(e.name + ": result_codes.tsv has no row " + r);
            }
            e.note = e.note.empty() ? own->note : e.note + "; " + own->note;
            continue;
        }
        describeRequest(e, codes, model);
    }
    linkTool(model);
    link::setRequestObserver(nullptr);
    return model;
}

// --- The text -------------------------------------------------------------------------

namespace {

std::string signature(const Export& e) {
    std::string s = e.returns + " " + e.name + "(";
    if (e.arguments.empty()) s += "void";
    for (size_t i = 0; i < e.arguments.size(); ++i) {
        const Argument& a = e.arguments[i];
        s += (i ? ", " : "") + a.type + (a.type.back() == '*' ? "" : " ") + a.name;
    }
    return s + ")";
}

std::string ruleText(const Argument& a) {
    switch (a.rule) {
        case Argument::Rule::NotNull: return "pointer, not null";
        case Argument::Rule::Range:
            return a.low == a.high ? std::to_string(a.low)
                                   : std::to_string(a.low) + " to " + std::to_string(a.high);
        case Argument::Rule::Unchecked: break;
    }
    if (a.type.find("Callback") != std::string::npos) return "function, or null";
    if (!a.type.empty() && a.type.back() == '*') return "pointer";
    return "not checked";
}

std::string padded(std::string text, size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

}  // namespace

std::string writeTable(const Model& model) {
    std::string out =
        "Korvane: the arguments and result codes of every export\n"
        "========================================================\n"
        "\n"
        "Written by korvane-export-table from the library's own tables; do not\n"
        "edit. A request export checks its arguments in the order given, before\n"
        "anything is sent: the first that fails gives its result (-13 for a null\n"
        "pointer, -6 for a value out of range), and then nothing reaches the\n"
        "board. Out-values are written only with result 1. \"korvane\" names the\n"
        "value as the command-line tool does (korvane get/set NAME).\n";
    std::string section;
    for (const Export& e : model.exports) {
        if (e.section != section) {
            section = e.section;
            out += "\n\n" + section + "\n" + std::string(section.size(), '-') + "\n";
        }
        out += "\n" + e.name + "\n    " + signature(e) + "\n";
        if (!e.request.empty()) out += "    asks      " + e.request + "\n";
        if (!e.note.empty()) out += "    note      " + e.note + "\n";
        size_t width = 0;
        for (const Argument& a : e.arguments) width = std::max(width, a.name.size());
        for (size_t i = 0; i < e.arguments.size(); ++i) {
            const Argument& a = e.arguments[i];
            std::string line = (i ? "              " : "    takes     ") + padded(a.name, width) + "  " + ruleText(a);
            if (!a.fields.empty()) {
                line += "; korvane ";
                for (size_t f = 0; f < a.fields.size(); ++f) line += (f ? ", " : "") + a.fields[f];
                if (!a.values.empty()) line += ": " + a.values;
            }
            out += line + "\n";
        }
        for (size_t i = 0; i < e.results.size(); ++i) {
            const Result& r = e.results[i];
            out += (i ? "              " : "    returns   ") + padded(r.code, 7) + padded(r.name, 24) + r.sentence +
                   "\n";
        }
    }
    return out;
}

}  // namespace korvane::exports
