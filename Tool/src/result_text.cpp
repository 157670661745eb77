/*
 * Words a result code by looking it up in a table of tab-separated rows: context, code or range of
 * codes, name and sentence. The table is parsed on the first lookup and then kept, and the first
 * row that matches wins. The request decides which contexts are tried before the common "any"
 * rows; placeholders in the sentence are filled in last.
 */
#include "result_text.h"

#include <cstdlib>
#include <sstream>
#include <utility>
#include <vector>

namespace korvane::tool {

namespace {

// The text of result_codes.tsv, put here by the build (result_codes.inc).
constexpr const char* kTable =
#include "result_codes.inc"
    ;

struct Row {
    std::string context;
    int first = 0, last = 0;  // the codes the row words
    std::string name, sentence;
};

std::vector<Row> parseTable() {
    std::vector<Row> rows;
    std::istringstream lines(kTable);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> cells;
        std::istringstream split(line);
        for (std::string cell; std::getline(split, cell, '\t');) cells.push_back(cell);
        // An empty last cell yields no cell at all, so a row ending in a tab is dropped here too.
        if (cells.size() != 4) continue;
        Row row{cells[0], 0, 0, cells[2], cells[3]};
        const size_t range = cells[1].find("..");
        row.first = std::atoi(cells[1].c_str());
        // Both ends belong to the range: "1..5" gives 1 and 5, a plain "-4" gives -4 twice.
        row.last = range == std::string::npos ? row.first : std::atoi(cells[1].c_str() + range + 2);
        rows.push_back(row);
    }
    return rows;
}

const Row* find(int code, const char* context) {
    // Static, so the row pointers handed out stay valid.
    static const std::vector<Row> rows = parseTable();
    for (const Row& row : rows) {
        if (row.context == context && code >= row.first && code <= row.last) return &row;
    }
    return nullptr;
}

// The most particular row: the request's own context, then "any".
const Row* rowFor(int code, Request request) {
    // Get has no context of its own and goes straight to "any".
    const Row* row = nullptr;
    switch (request) {
        case Request::Set: row = find(code, "set"); break;
        case Request::Relay: row = find(code, "relay"); break;
        case Request::RelaySet:
            row = find(code, "set");
            if (row == nullptr) row = find(code, "relay");
            break;
        case Request::Connect: row = find(code, "connect"); break;
        case Request::Get: break;
    }
    return row != nullptr ? row : find(code, "any");
}

}  // namespace

std::string resultName(int code, Request request) {
    const Row* row = rowFor(code, request);
    return row != nullptr ? row->name : "";
}

std::string resultSentence(int code, Request request) {
    const Row* row = rowFor(code, request);
    if (row == nullptr) return "unknown result";
    std::string text = row->sentence;
    const size_t at = text.find("{status}");
    // 8 is the length of "{status}"; only its first occurrence is filled in.
    if (at != std::string::npos) text.replace(at, 8, std::to_string(code));
    return text;
}

std::string resultText(int code, Request request) {
    return resultSentence(code, request) + " (" + std::to_string(code) + ")";
}

std::string openFailureSentence(const char* context, int error, const std::string& path, const std::string& reason) {
    const Row* row = find(error, context);
    if (row == nullptr) return "";
    std::string text = row->sentence;
    for (const auto& [field, value] : {std::pair<std::string, const std::string&>{"{path}", path}, {"{reason}", reason}}) {
        // The search goes on behind the inserted text; a path that itself contains "{path}" would
        // otherwise loop for ever.
        for (size_t at = text.find(field); at != std::string::npos; at = text.find(field, at + value.size()))
            text.replace(at, field.size(), value);
    }
    return text;
}

}  // namespace korvane::tool
