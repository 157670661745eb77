// Reading groups from the board, and what a command prints of them.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "values.h"

namespace korvane::tool {

struct Reading {
    const Group* group = nullptr;
    int result = 0;            // of the read, or of the probe that stood in for it
    std::vector<int> values;   // valid when result is KORVANE_OK
    bool ok() const;
};

// Reads one group; after no answer (-4), once more.
Reading readGroup(const Group& group);

// One line of output: a field with the reading it came from, or a field
// whose set failed (failure holds why).
struct Line {
    Line(FieldRef f, const Reading* r) : field(f), reading(r) {}
    FieldRef field;
    const Reading* reading = nullptr;
    std::string failure;  // replaces the value when not empty
    int failureCode = 0;
    std::string failureName;
};

// How the output is written.
enum class Format { Text, Json, OpenMetrics };

// "name  value" lines, aligned; a heading before each family when headings.
// Returns the width of the name column.
int printText(std::FILE* out, const std::vector<Line>& lines, bool headings);

// The object every command prints with --json: "values" and "texts" keyed
// by field name, "failed" keyed by field name with code, name and message.
nlohmann::json linesJson(const std::vector<Line>& lines);

// The failure object of --json: code, name and message.
nlohmann::json failureJson(int code, const std::string& name, const std::string& message);

// The number --json and OpenMetrics give a field's value.
nlohmann::json jsonValue(const Field& field, int value);

}  // namespace korvane::tool
