// The control commands: one table (name, arguments, help, handler) and one
// parser, shared by the console and by script files.
//
// A line is a command name and its arguments, separated by blanks; '#'
// starts a comment. The parser checks every argument against the command's
// table row before anything runs, so a malformed line changes nothing.
#pragma once

#include <string>
#include <vector>

#include "tool/output.h"
#include "tool/session.h"

namespace korvane::sim::tool {

enum class ArgKind {
    Number,   // decimal or 0x-hex integer within [min, max]
    Tenths,   // a decimal with at most one digit after the point; the value is in tenths
    Word,     // one of `words`; the value is its index
    Command,  // the name of a command; the value is its index in the table
};

struct Argument {
    const char* name;  // shown in the syntax: "CODE", "MS"
    ArgKind kind;
    long min = 0, max = 0;
    std::vector<const char*> words = {};
    bool optional = false;  // optional arguments come last
    long fallback = 0;      // the value of an optional argument left out
};

using Values = std::vector<long>;

struct Command {
    const char* group;  // the heading `help` lists it under
    const char* name;
    std::vector<Argument> args;
    const char* help;
    // Carries out the parsed command; returns the report of what it did.
    std::string (*run)(Session& session, const Values& values);
    bool pauses = false;  // sleep and await: a script waits here
};

// The table, in the order `help` lists it.
const std::vector<Command>& commands();

// "key CODE", "ignition off|on", "no-answer [N]".
std::string syntaxOf(const Command& command);

struct ParsedLine {
    const Command* command = nullptr;  // null: blank line or comment only
    Values values;
};

// Parses one line against the table. False, with a one-line *error, when
// the line is malformed.
bool parseLine(const std::string& line, ParsedLine* parsed, std::string* error);

// Parses and runs one line, and writes "ok: <report>" or "error: <why>"
// (prefix goes in front, e.g. "script:3: "). Blank lines write nothing.
// Returns false for a malformed line.
bool execute(Session& session, Output& out, const std::string& line, const std::string& prefix = "");

// Runs an already parsed line the same way.
void executeParsed(Session& session, Output& out, const ParsedLine& parsed, const std::string& prefix = "");

}  // namespace korvane::sim::tool
